module ZUB
  # The notification bar at the bottom of the screen: a message on a black
  # bar with the console logo, fading in and out.
  class Runtime
    NOTIFICATION_FADE_TICKS = 15

    def notify!(message, duration = 300)
      return nil if @production
      return nil if __notification_showing__? && message.to_s == @notification_message
      __set_notification__(message, duration)
    end

    def notify(message, duration = 300)
      notify!(message, duration)
    end

    def notify_extended!(opts = {})
      message = opts[:message] || ""
      duration = opts[:duration] || 300
      env = opts[:env] || :dev
      return nil if @production && env != :prod
      return nil if !opts[:overwrite] && __notification_showing__? && message.to_s == @notification_message
      __set_notification__(message, duration)
    end

    def notify_subdued!
      notify!("", 60)
    end

    # Nothing is made while no message shows: this runs every step.
    def tick_notification
      if @console.visible?
        @notification_message = nil
        return
      end
      message = @notification_message
      return unless message
      age = Kernel.global_tick_count - @global_notification_at
      duration = @notification_duration
      if age < 0 || age >= duration
        @notification_message = nil
        return
      end
      fade = age
      fade = duration - age if duration - age < fade
      fade = NOTIFICATION_FADE_TICKS if fade > NOTIFICATION_FADE_TICKS
      alpha = 255 * fade / NOTIFICATION_FADE_TICKS
      grid = args.grid
      left = grid.left
      bottom = grid.bottom
      reserved = args.outputs.reserved
      unless message.empty?
        reserved << { x: left, y: bottom, w: @logical_width, h: 40, r: 0, g: 0, b: 0, a: alpha,
                      primitive_marker: :solid }
        reserved << { x: left + 60, y: bottom + 30, text: message, r: 255, g: 255, b: 255, a: alpha,
                      primitive_marker: :label }
      end
      reserved << { x: left + 10, y: bottom, w: 40, h: 40, path: "console-logo.png", a: alpha,
                    primitive_marker: :sprite }
      nil
    end

    def __notification_showing__?
      return false unless @notification_message
      age = Kernel.global_tick_count - @global_notification_at
      age >= 0 && age < @notification_duration
    end

    def __set_notification__(message, duration)
      @notification_message = message.to_s
      @notification_duration = duration.to_i
      @global_notification_at = Kernel.global_tick_count
      @console.add_text("* NOTIFY: #{message}") unless @notification_message.strip.empty?
      nil
    end
  end
end
