module ZUB
  # The runtime's side of logging: everything reaches the engine log through
  # FFI::Misc#log.
  class Runtime
    def log_spam(str, subsystem = nil)
      __log__(subsystem, 0, str)
    end

    def log_debug(str, subsystem = nil)
      __log__(subsystem, 1, str)
    end

    def log_info(str, subsystem = nil)
      __log__(subsystem, 2, str)
    end

    def log_warn(str, subsystem = nil)
      __log__(subsystem, 3, str)
    end

    def log_error(str, subsystem = nil)
      __log__(subsystem, 4, str)
    end

    def log_unfiltered(str, subsystem = nil)
      __log__(subsystem, 2147483646, str)
    end

    # The engine takes C strings: a NUL would end the text early.
    def __log__(subsystem, log_enum, str)
      text = str.to_s
      # Looking for a NUL is a quick scan; deleting copies the whole text.
      text = text.delete("\0") if text.index("\0")
      if text.bytesize >= LONG_LOG_BYTES
        # Copied once, and it reaches the console as this String.
        @ffi_misc.log_text(subsystem, log_enum, text)
      else
        @ffi_misc.log(subsystem, log_enum, text)
      end
    end

    LONG_LOG_BYTES = 64 * 1024

    # Kernel#puts outside production: the text is appended to
    # logs/puts.txt (with a line end) on a worker thread, in order with every
    # other puts, and, with log, logged at info level from the same copy.
    def __puts_text__(text, log)
      text = text.to_s
      if log && text.index("\0")
        @ffi_misc.log_text(nil, nil, text, "logs/puts.txt")
        __log__(nil, 2, text)
      else
        @ffi_misc.log_text(nil, log ? 2 : nil, text, "logs/puts.txt")
      end
      nil
    end

    # ZUB::Log's entries obey log_level; direct calls always log.
    def log(obj, sender = nil, subsystem = nil)
      if sender == ZUB::Log
        log_info(obj, subsystem) if log_level == :on
      elsif sender.nil?
        log_info(obj, subsystem)
      end
      nil
    end

    def log_levels
      [:on, :off]
    end

    def log_level
      @log_level ||= :on
    end

    def log_level=(value)
      unless log_levels.include?(value)
        self.log_level = :on
        return nil
      end
      if value != log_level
        log_important("* IMPORTANT: Log level has been changed to: [#{value}] from [#{@log_level}].")
        @log_level = value
      end
    end
  end
end
