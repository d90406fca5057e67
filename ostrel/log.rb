# Terminal escape codes for coloured log output.
XTERM_COLOR = {
  black: "\e[30m",
  red: "\e[31m",
  green: "\e[32m",
  yellow: "\e[33m",
  blue: "\e[34m",
  magenta: "\e[35m",
  cyan: "\e[36m",
  white: "\e[37m",
  bright_black: "\e[30;1m",
  bright_red: "\e[31;1m",
  bright_green: "\e[32;1m",
  bright_yellow: "\e[33;1m",
  bright_blue: "\e[34;1m",
  bright_magenta: "\e[35;1m",
  bright_cyan: "\e[36;1m",
  bright_white: "\e[37;1m",
  reset: "\e[0m"
}

module ZUB
  # The framework's own plain-text log, "logs/log.txt" in the write
  # directory. Everything written here also goes to the engine log through
  # the runtime. A production build keeps no such file, so there every
  # writer does nothing.
  class Log
    LOG_FILE = "logs/log.txt"
    # How many bytes of a peer's text (a request line or header, a
    # downloaded file) a log line quotes.
    EXCERPT_BYTES = 300

    class << self
      def write_to_log_and_puts(*args)
        return nil if __production__?
        __append__(args.join("\n") + "\n")
        args.each { |obj| $zub.log(obj, ZUB::Log) }
        nil
      end

      def write_to_log_and_print(*args)
        return nil if __production__?
        __append__(args.join("\n"))
        Kernel.print(*args)
        nil
      end

      def puts_important(*args)
        return nil if __production__?
        # Each entry ends its own line so the next one does not run on.
        __append__(args.join("\n") + "\n")
        $zub.notify!("Important notification occurred.") if $zub.respond_to?(:notify!)
        args.each { |obj| $zub.log(obj) }
        nil
      end

      # Text from outside as one log line shows it: at most limit bytes, cut
      # before a character that would not fit whole, with a note of the
      # bytes left out; control bytes (line breaks too) written as escapes
      # ("\\r", "\\n", "\\t", "\\xNN"), so the quote keeps to its line.
      def __excerpt__(value, limit = EXCERPT_BYTES)
        text = value.to_s
        size = text.bytesize
        cut = size
        if size > limit
          cut = limit
          cut -= 1 while cut > 0 && (text.getbyte(cut) & 0xC0) == 0x80
          text = text.byteslice(0, cut)
        end
        text = __escape_controls__(text) if text.count("\x00-\x1F\x7F") > 0
        cut < size ? "#{text} [... #{size - cut} bytes left out]" : text
      end

      def __escape_controls__(text)
        out = ""
        text.each_byte do |b|
          if b == 13
            out << "\\r"
          elsif b == 10
            out << "\\n"
          elsif b == 9
            out << "\\t"
          elsif b < 32 || b == 127
            out << format("\\x%02x", b)
          else
            out << b.chr
          end
        end
        out
      end

      def puts(*args)
        message = args[1] || args[0]
        write_to_log_and_puts(message)
      end

      def print(*args)
        write_to_log_and_print(*args)
      end

      def join_lines(args)
        return "" if args.nil?
        return args if args.is_a?(String)
        return args.to_s unless args.is_a?(Array)
        return "" if args.empty?
        return args[0] if args.length == 1
        args.map { |a| a.to_s }.join("\n")
      end

      def multiline?(*args)
        return true if args.length > 1
        return false if args.empty?
        args[0].to_s.include?("\n")
      end

      def headline(name, &block)
        count = @asterisk_count || 1
        count = 1 if count < 1
        text = "#{'*' * count} #{name}\n"
        join_lines(block ? block.call : nil).to_s.each_line { |line| text << "  " << line }
        @asterisk_count = count > 1 ? count - 1 : 1
        text
      end

      def dynamic_block(&block)
        "#+BEGIN:\n" + join_lines(block ? block.call : nil).to_s + "\n#+END:\n\n"
      end

      def puts_error(*args)
        puts(__outline__("ERROR", args))
      end

      def puts_info(*args)
        puts(__outline__("INFO", args))
      end

      def reset
        @once_ids = {}
        nil
      end

      def puts_once(*ids, message)
        id = ids.to_s
        return nil unless __first_time__?(id)
        unless __replay_or_recording__?
          if $zub.respond_to?(:notify!)
            $zub.notify!("Open the Quovant Console by pressing [`] [~] [²] [^] [º] or [§]. [Message ID: #{id}].")
          end
        end
        write_to_log_and_puts("")
        write_to_log_and_puts(message.to_s.strip)
        write_to_log_and_puts("")
        write_to_log_and_puts("[Message ID: #{id}]")
        write_to_log_and_puts("")
        nil
      end

      def puts_once_info(*ids, message)
        id = ids.to_s
        return nil unless __first_time__?(id)
        log_info(message)
        nil
      end

      private

      def __production__?
        !$zub || $zub.production
      end

      def __append__(text)
        if $zub.respond_to?(:append_file_root)
          $zub.append_file_root(LOG_FILE, text)
        else
          $zub.ffi_file.append_root(LOG_FILE, text)
        end
      end

      # A one-line title with a multi-line body becomes a headline over a
      # block; a multi-line title takes everything into the block; short
      # messages stay on one line.
      def __outline__(kind, args)
        title = args[0]
        additional = args.length > 1 ? args[1..-1] : ""
        additional_text = join_lines(additional).to_s
        if !title.to_s.include?("\n") && additional_text.include?("\n")
          headline("#{kind}: #{title}") { dynamic_block { additional } }
        elsif title.to_s.include?("\n")
          headline("#{kind}: ") { dynamic_block { args } }
        else
          "* #{kind}: #{title} #{additional_text}".strip
        end
      end

      def __first_time__?(id)
        @once_ids ||= {}
        return false if @once_ids[id]
        @once_ids[id] = true
        true
      end

      # Replays and recordings run unattended: no toast for them.
      def __replay_or_recording__?
        return false unless $zub.respond_to?(:cli_arguments)
        switches = $zub.cli_arguments
        switches.respond_to?(:key?) && (switches.key?(:replay) || switches.key?(:record))
      end
    end
  end
end

class Object
  def log_spam(str, subsystem = nil)
    $zub.__log__(subsystem, 0, str)
  end

  def log_debug(str, subsystem = nil)
    $zub.__log__(subsystem, 1, str)
  end

  def log_warn(str, subsystem = nil)
    $zub.__log__(subsystem, 3, str)
  end

  def log_unfiltered(str, subsystem = nil)
    $zub.__log__(subsystem, 2147483646, str)
  end

  def log_info(*args)
    ZUB::Log.puts_info(*args)
  end

  def log_error(*args)
    ZUB::Log.puts_error(*args)
  end

  def log(*args)
    ZUB::Log.puts(*args)
  end

  def log_print(*args)
    ZUB::Log.print(*args)
  end

  def log_important(*args)
    ZUB::Log.puts_important(*args)
  end

  def log_once(*ids, message)
    ZUB::Log.puts_once(*ids, message)
  end

  def log_once_info(*ids, message)
    ZUB::Log.puts_once_info(*ids, message)
  end

  def log_with_color(xterm_escape_code, *args)
    log_print(xterm_escape_code)
    log(*args)
  ensure
    log_reset_color
  end

  def log_reset_color
    log_print(XTERM_COLOR[:reset])
  end

  XTERM_COLOR.each_key do |color|
    next if color == :reset
    define_method("log_#{color}") { |*args| log_with_color(XTERM_COLOR[color], *args) }
  end
end
