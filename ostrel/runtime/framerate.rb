module ZUB
  class Runtime
    # The tick-rate check that runs after every step. Not active yet: it
    # keeps the rates the engine reports and warns about nothing.
    module Framerate
      def framerate_init
        @current_framerate_calc ||= 60
        @current_framerate_render ||= 60
        reset_framerate_calculation
      end

      def reset_framerate_calculation
        @framerate_sum = 0
        @framerate_count = 0
        @framerate_previous = 0
      end

      def check_framerate; end

      def current_framerate
        @current_framerate_calc || 60
      end

      def delta_framerate
        0
      end
    end
  end
end
