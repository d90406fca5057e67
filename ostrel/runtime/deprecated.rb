module ZUB
  class Runtime
    # Old names that now only say what replaced them.
    module Deprecated
      def current_framerate_raw
        raise "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"
      end

      def suppress_print_help_when_mouse_clicked
        raise "* ERROR: zub.suppress_print_help_when_mouse_clicked has been deprecated. Use zub.log_level which can have the value of :on or :off."
      end

      def suppress_framerate_warning
        raise "* ERROR: zub.suppress_framerate_warning has been deprecated. Use zub.log_level which can have the value of :on or :off."
      end

      def suppress_print_help_when_mouse_clicked=(_value)
        raise "* ERROR: zub.suppress_print_help_when_mouse_clicked has been deprecated. Use zub.log_level = :off."
      end

      def suppress_framerate_warning=(_value)
        raise "* ERROR: zub.suppress_framerate_warning has been deprecated. Use zub.log_level = :off."
      end

      def on_ticks
        raise "* ERROR: zub.on_ticks has been deprecated. Use zub.scheduled_callbacks instead."
      end

      def on_tick(*_args)
        raise "* ERROR: zub.on_tick TICKCOUNT { BLOCK } has been deprecated. Use zub.schedule_callback TICKCOUNT { BLOCK } instead."
      end

      def take_screenshot=(_value)
        raise "* ERROR: zub.take_screenshot= has been deprecated. Instead do: args.outputs.screenshots << [0, 0, 1280, 720 'screenshot.png']."
      end
    end
  end
end
