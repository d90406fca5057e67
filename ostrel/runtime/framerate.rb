module ZUB
  class Runtime
    # The tick-rate check that runs after every step: it measures the rate
    # over windows of 121 steps on the engine's sub-millisecond clock and
    # warns once a slow game has fallen below its rate.
    module Framerate
      SAMPLES_PER_CHECK = 120

      def framerate_init
        @current_framerate_calc ||= 60
        @current_framerate_render ||= 60
        @last_framerate = 60
        reset_framerate_calculation
      end

      # A pause must not count as one long step either.
      def reset_framerate_calculation
        @tick_speed_sum = 0
        @tick_speed_count = 0
        @previous_framerate = 0
        @window_framerate = nil
        @tick_time = nil
      end

      def check_framerate
        if @framerate_diagnostics_requested
          log "================================"
          @framerate_diagnostics_requested = false
          log framerate_get_diagnostics if __keyboard_has_focus__?
        end
        if @paused
          reset_framerate_calculation
          return nil
        end
        if @tick_time
          @tick_speed_count += 1
          @tick_speed_sum += __framerate_now__ - @tick_time
          if @tick_speed_count > SAMPLES_PER_CHECK
            if framerate_below_threshold?
              @last_framerate = current_framerate
              unless @console.visible? || __replaying__?
                ZUB::Log.puts framerate_warning_message
              end
            end
            rate = current_framerate
            @previous_framerate = rate.floor
            # Each check looks at its own window: after minutes at full
            # rate a drop still shows. Until the next sample the rate is
            # the finished window's.
            @tick_speed_sum = 0
            @tick_speed_count = 0
            @window_framerate = rate
          end
        end
        @tick_time = __framerate_now__
        nil
      rescue StandardError
        reset_framerate_calculation
        nil
      end

      def current_framerate
        return @window_framerate || 60 if @tick_speed_count.nil? || @tick_speed_count == 0
        average = @tick_speed_sum.fdiv(@tick_speed_count)
        rate = 100.fdiv(average * 100)
        return 60 if rate.nan? || rate.infinite? || rate > 58
        rate
      rescue StandardError
        60
      end

      def delta_framerate
        current_framerate - (@previous_framerate || 0)
      end

      def framerate_below_threshold?
        current = current_framerate
        current < (@last_framerate || 60) && current < 50 && (@previous_framerate || 0) > current &&
          Kernel.tick_count > 600
      end

      # Seconds on the performance counter the simulation is paced by.
      # Whole seconds would make a steady game's window of two seconds read
      # anything from 40 to 60, as it happened to cross second boundaries.
      def __framerate_now__
        @ffi_misc.clock_seconds
      end

      def __replaying__?
        @recording.respond_to?(:is_replaying?) && @recording.is_replaying?
      end

      def __keyboard_has_focus__?
        args.inputs.keyboard.has_focus
      rescue StandardError
        false
      end
    end
  end
end
