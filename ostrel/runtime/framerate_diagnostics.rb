module ZUB
  class Runtime
    # The tick-rate report shown on request. Not active yet: it reports
    # nothing.
    module FramerateDiagnostics
      def framerate_diagnostics; end

      def framerate_get_diagnostics
        ""
      end

      def framerate_warning_message
        ""
      end

      def framerate_diagnostics_primitives
        []
      end

      def current_framerate_primitives
        framerate_diagnostics_primitives
      end
    end
  end
end
