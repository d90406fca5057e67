module ZUB
  # The in-game console. Not drawn yet: it keeps the state the runtime and
  # the reloader consult (shown or hidden and why, the command line, the
  # log) so that they behave as they will with the real one.
  unless const_defined?(:Console)
    class Console
      attr_accessor :log, :visible, :show_reason, :shown_at, :toggled_at, :toast_ids, :command_set_at,
                    :last_command, :disabled, :current_command, :max_log_lines

      def initialize
        @log = ["Console ready."]
        @max_log_lines = 1000
        @visible = false
        @toast_ids = []
        @command_set_at = -1
        @disabled = false
      end

      def tick(_args); end

      def show(reason = nil)
        @shown_at = Kernel.global_tick_count
        @show_reason = reason
        toggle unless @visible
      end

      def open(reason = nil)
        show(reason)
      end

      def hide
        return unless @visible
        toggle
        @show_reason = nil
      end

      def close
        hide
      end

      def toggle
        @visible = !@visible
        @toggled_at = Kernel.global_tick_count
      end

      def visible?
        @visible
      end

      def hidden?
        !@visible
      end

      def ready?
        false
      end

      def enable
        @disabled = false
      end

      def disable
        @disabled = true
      end

      def add_text(obj, _loglevel = -1)
        obj.to_s.each_line { |line| @log << line.rstrip }
        @log.shift(@log.length - @max_log_lines) if @log.length > @max_log_lines
        nil
      end

      def set_command(command, show_reason = nil)
        set_command_silent(command, show_reason)
        show(show_reason)
      end

      def set_command_silent(command, _show_reason = nil)
        return if @command_set_at == Kernel.global_tick_count
        @current_command = command
        @command_set_at = Kernel.global_tick_count
      end

      def toast(_id, *_messages); end
      def save_history; end
      def load_history; end

      def console_toggle_keys
        [:backtick!, :tilde!, :superscript_two!, :section_sign!, :ordinal_indicator!, :circumflex!]
      end
    end
  end
end
