module ZUB
  # The notification bar at the bottom of the screen. The message, its
  # duration and age are kept; drawing it waits for the outputs.
  class Runtime
    def notify!(message, duration = 300)
      return nil if @production
      return nil if message.to_s == @notification_message.to_s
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
      return nil if !opts[:overwrite] && message.to_s == @notification_message.to_s
      __set_notification__(message, duration)
    end

    def notify_subdued!
      notify!("", 60)
    end

    def tick_notification
      if @console.visible?
        @notification_message = nil
        return
      end
      return unless @notification_message
      age = Kernel.global_tick_count - @global_notification_at
      @notification_message = nil if age >= @notification_duration
    end

    def __set_notification__(message, duration)
      @notification_message = message.to_s
      @notification_duration = duration
      @global_notification_at = Kernel.global_tick_count
      @console.add_text("* NOTIFY: #{message}") unless @notification_message.strip.empty?
      nil
    end
  end
end
