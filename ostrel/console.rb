module ZUB
  # The old names of two console methods: they explain the new ones.
  module ConsoleDeprecated
    def addtext(*_args)
      raise "* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n"
    end

    def addsprite(*_args)
      raise "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"
    end
  end

  # The developer console: a panel sliding down over the game with the log,
  # an input line that runs Ruby, history, Tab completion, toasts and a
  # small button menu.
  class Console
    include ConsoleDeprecated

    # UTF-8 helpers: this mruby's Strings count bytes, the console counts
    # characters.
    module Utf8
      def self.continuation?(b)
        (b & 0xC0) == 0x80
      end

      # Byte offsets where each character starts, plus the byte size.
      def self.starts(str)
        result = []
        i = 0
        str.each_byte do |b|
          result << i unless continuation?(b)
          i += 1
        end
        result << i
        result
      end

      # The bytes that continue a character, as String#count takes them.
      CONTINUATION = "\x80-\xBF".freeze

      # Counted by the interpreter in one pass: every byte that does not
      # continue a character starts one.
      def self.length(str)
        str.bytesize - str.count(CONTINUATION)
      end

      # The byte offset just past count characters from the byte offset from
      # (or the end of the text), never inside a character. Each round looks
      # at as many bytes as characters are still wanted and counts their
      # starts in one call, so the walk is linear in the bytes it passes.
      def self.advance(str, from, count)
        size = str.bytesize
        stop = from
        while count > 0 && stop < size
          step = count
          step = size - stop if step > size - stop
          count -= step - str.byteslice(stop, step).count(CONTINUATION)
          stop += step
        end
        stop += 1 while stop < size && continuation?(str.getbyte(stop))
        stop
      end

      def self.chars(str)
        offsets = starts(str)
        result = []
        (offsets.length - 1).times { |i| result << str[offsets[i], offsets[i + 1] - offsets[i]] }
        result
      end

      # Characters from..to-1 (character indexes).
      def self.slice(str, from, to)
        offsets = starts(str)
        last = offsets.length - 1
        from = from.clamp(0, last)
        to = to.clamp(from, last)
        str[offsets[from], offsets[to] - offsets[from]]
      end
    end

    class Color
      def initialize(r, g = nil, b = nil, a = nil)
        r, g, b, a = r if r.is_a?(Array)
        @r = r
        @g = g
        @b = b
        @a = a.nil? ? 255 : a
      end

      attr_accessor :r, :g, :b, :a

      def mult_alpha(m)
        Color.new(@r, @g, @b, (@a * m).to_i)
      end

      def to_a
        [@r, @g, @b, @a]
      end

      def to_h
        { r: @r, g: @g, b: @b, a: @a }
      end

      def to_s
        "ZUB::Console::Color #{to_h}"
      end

      def inspect
        to_s
      end
    end

    class FontStyle
      attr_reader :font, :size_enum, :line_height

      def initialize(font, size_enum, line_height)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end

      def letter_size
        @letter_size ||= $zub.calcstringbox("W", @size_enum, @font)
      end

      def line_height_px
        @line_height_px ||= letter_size[1] * @line_height
      end

      def label(x:, y:, text:, color:, alignment_enum: 0)
        { x: x, y: y + line_height_px, text: text, font: @font, size_enum: @size_enum,
          alignment_enum: alignment_enum, r: color.r, g: color.g, b: color.b, a: color.a }.label!
      end
    end

    HISTORY_FILE = "logs/console_history.txt".freeze
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"].freeze
    PUBLISH_PREFIXES = ["./quovant-publish", ".\\quovant-publish", "quovant-publish"].freeze
    FATAL_TEXT = "* FATAL: The ZUB::Console console threw an unhandled exception and has been reset. " \
                 "You should report this exception (along with reproduction steps) to Quovant.".freeze
    ERROR_WORDS = ["exception:", "error:", "undefined method", "failed", "syntax error", "deprecated"].freeze

    attr_writer :log
    attr_accessor :archived_log, :max_log_lines, :max_history, :command_history, :command_history_index,
                  :nonhistory_input, :log_offset, :visible, :toggled_at, :shown_at, :show_reason, :toasted_at,
                  :toast_duration, :toast_ids, :command_set_at, :last_command, :last_command_errored, :disabled,
                  :animation_duration, :logo, :history_fname, :font_style, :background_color, :text_color,
                  :header_color, :header_color_2, :code_color, :comment_color, :spam_color, :debug_color,
                  :warn_color, :error_color, :unfiltered_color, :prompt, :menu, :mouse_wheel_scroll, :args

    def initialize
      @log = ["Console ready."]
      @archived_log = []
      @max_log_lines = 1000
      @max_history = 1000
      @command_history = []
      @command_history_index = -1
      @nonhistory_input = ""
      @log_offset = 0
      @visible = false
      @toggled_at = nil
      @shown_at = nil
      @show_reason = nil
      @toasted_at = nil
      @toast_duration = 0
      @toast_ids = []
      @command_set_at = -1
      @last_command = nil
      @last_command_errored = false
      @disabled = false
      @animation_duration = 60
      @logo = "console-logo.png"
      @history_fname = HISTORY_FILE
      @font_style = FontStyle.new("font.ttf", -2, 1.1)
      @background_color = Color.new(0, 0, 0, 255)
      @text_color = Color.new(255, 255, 255)
      @header_color = Color.new(94, 170, 248)
      @header_color_2 = Color.new(216, 95, 135)
      @code_color = Color.new(210, 168, 255)
      @comment_color = Color.new(0, 200, 100)
      @spam_color = Color.new(160, 160, 160)
      @debug_color = Color.new(0, 255, 0)
      @warn_color = Color.new(255, 255, 0)
      @error_color = Color.new(255, 80, 80)
      @unfiltered_color = Color.new(0, 255, 255)
      @mouse_wheel_scroll = 0
      @repeat_lines = nil
      @repeat_copy = nil
      @repeat_count = 0
      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @prompt = Prompt.new(font_style: @font_style, text_color: @text_color, console_text_width: console_text_width)
      @menu = Menu.new(self)
      load_history
    end

    def now
      Kernel.global_tick_count
    end

    def console_toggle_keys
      [:backtick!, :tilde!, :superscript_two!, :section_sign!, :ordinal_indicator!, :circumflex!]
    end

    # Letter width 0 (no font) counts as 1.
    def letter_width
      w = @font_style.letter_size[0].to_i
      w < 1 ? 1 : w
    end

    def logical_width
      $zub && $zub.respond_to?(:logical_width) && $zub.logical_width ? $zub.logical_width : 1280
    end

    def logical_height
      $zub && $zub.respond_to?(:logical_height) && $zub.logical_height ? $zub.logical_height : 720
    end

    def console_text_width
      @console_text_width ||= begin
        w = (logical_width - 20) / letter_width
        w < 1 ? 1 : w
      end
    end

    # Showing and hiding.

    def show(reason = nil)
      @shown_at = now
      @show_reason = reason
      toggle unless @visible
    end

    def open(reason = nil)
      show(reason)
    end

    def hide
      return unless @visible
      toggle
      @archived_log.concat(log)
      @archived_log = __copy_from__(@archived_log, @archived_log.length - @max_log_lines) if @archived_log.length > @max_log_lines
      @log = []
      @show_reason = nil
      clear_toast
    end

    def close
      hide
    end

    def toggle
      @visible = !@visible
      @toggled_at = now
    end

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def ready?
      visible? && slide_progress >= 1
    end

    def enable
      @disabled = false
    end

    def disable
      @disabled = true
    end

    def slide_progress
      return 0 unless @toggled_at
      if @visible
        Easing.ease(@toggled_at, now, @animation_duration, :flip, :quint, :flip)
      else
        Easing.ease(@toggled_at, now, @animation_duration, :flip, :quint)
      end
    end

    # The log.

    def add_text(obj, loglevel = -1)
      text = obj.to_s
      loglevel = loglevel.is_a?(Numeric) ? loglevel.to_i : -1
      loglevel = -1 if loglevel < -1
      loglevel = 5 if loglevel > 5
      loglevel = 2 if loglevel == -1 && text.start_with?("!c!")
      # Most log entries are one short line: no splitting, no wrapping.
      if !text.include?("\n") && text.bytesize <= console_text_width
        __append_lines__([__with_level__(text, loglevel)])
        return nil
      end
      __append_lines__(__last_lines__(text, loglevel))
      nil
    end

    # The wrapped lines of a text that the log can keep. Lines are taken from
    # the end and wrapped while they fit in the log; the lines before them
    # are only counted, and a first line says how many were left out (the
    # log file keeps them all). So a text of 100,000 lines costs what its
    # last thousand do, not a wrap of every line.
    def __last_lines__(text, loglevel)
      room = @max_log_lines
      # Line ends at the end make no lines, as with split.
      line_end = text.bytesize
      line_end -= 1 while line_end > 0 && text.getbyte(line_end - 1) == 10
      return [""] if line_end == 0
      groups = []
      kept = 0
      while true
        newline = line_end > 0 ? text.rindex("\n", line_end - 1) : nil
        start = newline ? newline + 1 : 0
        # Whatever comes before this line needs a line of its own for its note.
        fits = newline ? room - 1 : room
        # A line that cannot fit is wrapped only far enough to tell.
        group = __wrapped_with_level__(text.byteslice(start, line_end - start), loglevel,
                                       groups.empty? ? fits : fits - kept + 1)
        if kept + group.length > fits
          # Counted without a copy of everything before the kept lines.
          left_out = text.count("\n") - text.byteslice(start, text.bytesize - start).count("\n") + 1
          groups << [__with_level__("[... #{left_out} lines left out]", loglevel)]
          break
        end
        groups << group
        kept += group.length
        break unless newline
        line_end = newline
      end
      lines = []
      groups.reverse_each { |g| g.each { |line| lines << line } }
      lines
    end

    # One line's wrapped pieces, each with its colour: a line's own colour
    # goes on every piece of it and takes no room.
    def __wrapped_with_level__(line, loglevel, limit)
      if __colour_prefixed__?(line)
        prefix = line.byteslice(0, 4)
        return __wrap_line__(line.byteslice(4, line.bytesize - 4), limit).map { |part| prefix + part }
      end
      __wrap_line__(line, limit).map { |part| __with_level__(part, loglevel) }
    end

    # A line that already carries its colour keeps it.
    def __with_level__(line, loglevel)
      return line if loglevel < 0 || __colour_prefixed__?(line)
      "!c!#{loglevel}#{line}"
    end

    def add_sprite(obj)
      entry = obj.dup
      entry[:id] ||= :"id_#{obj[:path]}_#{Time.now.to_i}"
      at = @log.length - 1
      at -= 1 while at >= 0 && !@log[at].is_a?(Hash)
      if at >= 0 && @log[at][:id] == entry[:id]
        @log[at] = entry
      else
        __push_line__(entry)
      end
      @repeat_lines = nil
      nil
    end

    def add_primitive(obj)
      obj.is_a?(Hash) ? add_sprite(obj) : add_text(obj)
    end

    def __colour_prefixed__?(line)
      return false unless line.start_with?("!c!") && line.bytesize >= 4
      digit = line.getbyte(3)
      digit >= 48 && digit <= 53
    end

    # Words move to the next line at blanks; a word longer than a line is cut
    # into lines of whole characters. The line is walked once, by byte
    # offsets, and nothing is sliced twice, so the time is linear in its
    # length. With a limit, a line that would need more lines than that
    # stops one line short, and a last line tells how many bytes of it were
    # left out (the log file keeps them all).
    def __wrap_line__(line, limit = nil)
      width = console_text_width
      size = line.bytesize
      # A character takes at most four bytes.
      return [line] if size <= width || (size <= 4 * width && Utf8.length(line) <= width)
      room = limit ? (limit > 1 ? limit - 1 : 1) : nil
      # No more than the lines allowed can show: the rest is not looked at.
      shown = room ? room * (width + 1) * 4 : size
      if shown < size
        shown -= 1 while shown > 0 && Utf8.continuation?(line.getbyte(shown))
        line = line.byteslice(0, shown)
      end
      # Blanks other than spaces separate words too.
      line = line.tr("\t\v\f\r", "    ") if line.index("\t") || line.index("\v") || line.index("\f") || line.index("\r")
      result = []
      current = nil
      current_len = 0
      pos = 0
      end_at = line.bytesize
      while pos < end_at
        pos += 1 while pos < end_at && line.getbyte(pos) == 32
        break if pos >= end_at
        stop = line.index(" ", pos) || end_at
        word_len = Utf8.length(line.byteslice(pos, stop - pos))
        while word_len > width
          if current
            result << current
            current = nil
            return __wrap_cut__(result, line, pos, size) if room && result.length >= room
          end
          cut = Utf8.advance(line, pos, width)
          result << line.byteslice(pos, cut - pos)
          word_len -= width
          pos = cut
          return __wrap_cut__(result, line, pos, size) if room && result.length >= room
        end
        word = line.byteslice(pos, stop - pos)
        if current.nil?
          current = word
          current_len = word_len
        elsif current_len + 1 + word_len <= width
          current << " " << word
          current_len += 1 + word_len
        else
          result << current
          return __wrap_cut__(result, line, pos, size) if room && result.length >= room
          current = word
          current_len = word_len
        end
        pos = stop
      end
      result << current if current
      return __wrap_cut__(result, line, pos, size) if end_at < size
      result << "" if result.empty?
      result
    end

    # The lines so far, and the note when anything but blanks follows pos
    # (size is the whole line's, of which line may hold the start only).
    def __wrap_cut__(result, line, pos, size)
      pos += 1 while pos < line.bytesize && line.getbyte(pos) == 32
      result << "[... #{size - pos} bytes left out]" if pos < size
      result
    end

    # The same lines as the previous call replace that copy with a count,
    # but only while the log still ends with it.
    def __append_lines__(lines)
      if !lines.empty? && @repeat_lines == lines && @repeat_copy && __log_ends_with__(@repeat_copy)
        @repeat_count += 1
        @repeat_copy.length.times { @log.pop }
        copy = lines.dup
        copy[-1] = "#{copy[-1]} (#{@repeat_count})"
        copy.each { |line| __push_line__(line) }
        @repeat_copy = copy
      else
        lines.each { |line| __push_line__(line) }
        @repeat_lines = lines
        @repeat_copy = lines
        @repeat_count = 1
      end
    end

    def __log_ends_with__(lines)
      return false if lines.length > @log.length
      start = @log.length - lines.length
      lines.each_with_index { |line, i| return false unless @log[start + i] == line }
      true
    end

    # Dropping the first line before every append copies the whole Array in
    # this mruby, so the log may run a little over and is cut back in one go;
    # every reader of the log sees it cut.
    LOG_SLACK = 256

    def __push_line__(line)
      @log << line
      __trim_log__ if @log.length > @max_log_lines + LOG_SLACK
    end

    def __trim_log__
      excess = @log.length - @max_log_lines
      @log = __copy_from__(@log, excess) if excess > 0
      @log
    end

    # A fresh Array of the elements from index on. Slices of a long-lived
    # Array share its storage, and the collector then crashes marking them
    # while the log churns; a plain copy does not.
    def __copy_from__(array, index)
      result = []
      length = array.length
      while index < length
        result << array[index]
        index += 1
      end
      result
    end

    def log
      __trim_log__
    end

    # Toasts.

    def toast(id, *messages)
      toast_extended(id, nil, *messages)
    end

    def perma_toast(id, messages)
      toast_extended(id, 600 * 60, *(messages.is_a?(Array) ? messages : [messages]))
    end

    def toast_extended(id = nil, duration = nil, *messages)
      raise __toast_signature_help__ unless id.is_a?(Symbol)
      return nil if toast_showing?
      return nil if @toast_ids.include?(id)
      @toasted_at = now
      unless @perma_toast_hint_shown
        @perma_toast_hint_shown = true
        puts "* INFO: Use console.perma_toast to show the toast for longer."
      end
      duration ||= begin
        lines = messages.inject(0) { |sum, m| sum + __wrapped_count__(m.to_s) }
        (5 + lines) * 60
      end
      add_text "* toast :#{id}"
      puts "* TOAST: :#{id}"
      messages.each { |m| puts "** #{m}" }
      show(:toast)
      @toast_duration += duration
      @toast_ids << id
      set_command("$zub.console.hide", :toast)
      nil
    end

    def toast_showing?
      @visible && @show_reason == :toast && @toasted_at && now - @toasted_at < 5 * 60
    end

    def __wrapped_count__(text)
      count = 0
      text.split("\n").each { |line| count += __wrap_line__(line).length }
      count
    end

    def __toast_signature_help__
      "* ERROR:\nargs.zub.console.toast has the following signature:\n\n" \
      "#+begin_src ruby\n  def toast id, message, *other_messages\n#+end_src\n\n" \
      "The id must be a Symbol: it names the toast, and a toast is shown once per id.\n" \
      "For example:\n\n#+begin_src ruby\n  args.zub.console.toast :hello, \"Hello world.\"\n#+end_src\n"
    end

    def clear_toast
      @toasted_at = nil
      @toast_duration = 0
    end

    # The input line and the history.

    def current_input_str
      @prompt.current_input_str
    end

    # The input line as a command: nil while it is empty.
    def current_command
      text = @prompt.current_input_str
      text.empty? ? nil : text
    end

    def current_command=(command)
      @prompt.current_input_str = command.to_s
    end

    def set_command(command, show_reason = nil)
      set_command_silent(command, show_reason)
      show(show_reason)
    end

    def set_command_with_history(command, histories = [], show_reason = nil)
      set_command_with_history_silent(command, histories, show_reason)
      show(show_reason)
    end

    def set_command_silent(command, show_reason = nil)
      set_command_extended(command: command, show_reason: show_reason)
    end

    def set_command_with_history_silent(command, histories = [], show_reason = nil)
      set_command_extended(command: command, histories: histories, show_reason: show_reason)
    end

    def set_command_extended(opts = {})
      command = opts.key?(:command) ? opts[:command].to_s : "puts 'Hello World'"
      histories = opts[:histories] || []
      histories.each { |h| __add_history__(h.to_s) }
      __add_history__(command) unless @command_history[0] == command
      @prompt.current_input_str = command.dup if opts[:force] || @command_set_at != now
      @command_set_at = now
      @command_history_index = -1
      save_history
      nil
    end

    def __add_history__(command)
      @command_history.pop while @command_history.length >= @max_history
      @command_history.unshift(command)
    end

    # The command opens a file or folder with the desktop's opener. The
    # argument is single-quoted for the shell, so nothing in it runs.
    def set_system_command(command)
      opener = case $zub && $zub.platform
               when "Mac OS X" then "open"
               when "Windows" then "start"
               else "xdg-open"
               end
      shell = "#{opener} #{__shell_quote__(command.to_s)}"
      set_command_silent("$zub.system #{__ruby_single_quote__(shell)}")
    end

    def __shell_quote__(text)
      out = "'"
      Utf8.chars(text).each { |c| out << (c == "'" ? "'\\''" : c) }
      out << "'"
    end

    def __ruby_single_quote__(text)
      out = "'"
      Utf8.chars(text).each { |c| out << (c == "'" || c == "\\" ? "\\" + c : c) }
      out << "'"
    end

    def save_history
      text = @command_history.reverse.map { |c| c.to_s.gsub("\n", " ") }.join("\n")
      @ffi_file.write_root(HISTORY_FILE, text.empty? ? "" : text + "\n")
    end

    def load_history
      content = begin
        @ffi_file.read(HISTORY_FILE)
      rescue Exception
        nil
      end
      @command_history = []
      return @command_history unless content.is_a?(String)
      seen = {}
      content.split("\n").reverse_each do |line|
        line = line.strip
        next if line.empty? || seen[line]
        seen[line] = true
        @command_history << line
        break if @command_history.length >= @max_history
      end
      @command_history
    end

    # Scrolling.

    def lines_on_screen
      h = @font_style.line_height_px
      h = 1 if h <= 0
      ((logical_height - 4) / h).to_i
    end

    def __scroll__(amount)
      @log_offset = (@log_offset + amount).clamp(0, log.length)
    end

    def scroll_to_bottom
      @log_offset = 0
    end

    def scroll_up_full
      __scroll__(lines_on_screen)
    end

    def scroll_down_full
      __scroll__(-lines_on_screen)
    end

    def scroll_up_half
      __scroll__((lines_on_screen / 2))
    end

    def scroll_down_half
      __scroll__(-(lines_on_screen / 2))
    end

    def clear
      @log = []
      @archived_log = []
      @log_offset = 0
      @prompt.clear
      :console_silent_eval
    end

    # The step.

    def tick(args)
      return if @disabled
      @args = args
      render(args)
      process_inputs(args)
      if @toggled_at && slide_progress > 0 && !@disabled && @visible
        calc(args)
        @prompt.tick
        @menu.tick(args)
      end
    rescue Exception => e
      message = "#{FATAL_TEXT}\n#{e}"
      begin
        puts message
      rescue Exception
        nil
      end
      original_puts(message) if respond_to?(:original_puts, true)
      disable
    end

    def calc(args = @args)
      if @toasted_at && now - @toasted_at > @toast_duration
        hide
        return
      end
      if [:exception, :exception_on_load].include?(@show_reason) && $zub && !$zub.paused?
        hide
        return
      end
      reloaded = $zub && $zub.respond_to?(:files_reloaded) ? $zub.files_reloaded : nil
      if reloaded.is_a?(Array) && !reloaded.empty?
        clear_toast
        @toast_ids.clear
      end
    end

    def process_inputs(args)
      inputs = args.inputs
      keyboard = inputs.keyboard
      if console_toggle_keys.any? { |key| keyboard.key_down.send(key) }
        inputs.text.clear if inputs.text.respond_to?(:clear)
        toggle
        keyboard.clear if hidden?
      end
      return if hidden?
      (inputs.text || []).each { |text| @prompt << text.to_s }
      inputs.text.clear if inputs.text.respond_to?(:clear)
      __mouse_wheel__(inputs.mouse)
      __keys__(keyboard)
      keyboard.key_down.clear
      keyboard.key_up.clear
      keyboard.key_held.clear
    end

    CONTROL_BITS = 64 | 128
    META_BITS = 1024 | 2048

    # Whether a modifier was held with a key: the modifiers that came with
    # the key's own press, as the events of a quick chord (Control down, B
    # down, B up, Control up) may reach the console in two steps, the last
    # two together. Without a press seen, the keyboard's latest modifier
    # state, or a modifier pressed in this step (the console empties the key
    # tables every step).
    def __modifier__?(keyboard, key, bits, name)
      mask = keyboard.respond_to?(:__press_modifiers__) ? keyboard.__press_modifiers__(key) : nil
      return (mask & bits) != 0 if mask
      mask = keyboard.respond_to?(:modifiers) ? keyboard.modifiers.to_i : 0
      (mask & bits) != 0 || keyboard.key_down.send(name) || keyboard.key_held.send(name) ? true : false
    end

    def __control__?(keyboard, key)
      __modifier__?(keyboard, key, CONTROL_BITS, :control)
    end

    def __meta__?(keyboard, key)
      __modifier__?(keyboard, key, META_BITS, :meta)
    end

    def __keys__(keyboard)
      down = keyboard.key_down
      up = keyboard.key_up
      if down.enter
        eval_the_set_command if slide_progress > 0.5
      elsif down.v && (__control__?(keyboard, :v) || __meta__?(keyboard, :v))
        paste
      elsif down.home
        @prompt.move_cursor_home
      elsif down.end
        @prompt.move_cursor_end
      elsif down.up
        history_back
      elsif down.down
        history_forward
      elsif down.left
        __control__?(keyboard, :left) ? @prompt.move_cursor_left_word : @prompt.move_cursor_left
      elsif down.right
        __control__?(keyboard, :right) ? @prompt.move_cursor_right_word : @prompt.move_cursor_right
      elsif down.pageup || (up.b && __control__?(keyboard, :b))
        scroll_up_full
      elsif down.pagedown || (up.f && __control__?(keyboard, :f))
        scroll_down_full
      elsif down.u && __control__?(keyboard, :u)
        scroll_up_half
      elsif down.d && __control__?(keyboard, :d)
        scroll_down_half
      elsif down.escape || (down.g && __control__?(keyboard, :g))
        @prompt.clear
        @command_history_index = -1
      elsif down.backspace
        @prompt.backspace
      elsif down.delete
        @prompt.delete
      elsif down.tab
        @prompt.autocomplete
      end
    end

    def paste
      text = @ffi_misc.getclipboard
      return if text.nil? || text.to_s.empty?
      @prompt << text.to_s
    end

    def history_back
      return if @command_history.empty?
      @nonhistory_input = @prompt.current_input_str.dup if @command_history_index == -1
      @command_history_index += 1 if @command_history_index < @command_history.length - 1
      @prompt.current_input_str = @command_history[@command_history_index].dup
    end

    def history_forward
      return if @command_history_index == -1
      @command_history_index -= 1
      if @command_history_index == -1
        @prompt.current_input_str = @nonhistory_input.dup
      else
        @prompt.current_input_str = @command_history[@command_history_index].dup
      end
    end

    def __mouse_wheel__(mouse)
      wheel = mouse.wheel
      if wheel && wheel[:y].to_f != 0
        @mouse_wheel_scroll = wheel[:y].to_f > 0 ? 1.0 : -1.0
      end
      @mouse_wheel_scroll = 0 if mouse.click
      return if @mouse_wheel_scroll == 0
      __scroll__(@mouse_wheel_scroll > 0 ? 1 : -1)
      @mouse_wheel_scroll *= 0.7
      @mouse_wheel_scroll = 0 if @mouse_wheel_scroll.abs < 0.01
    end

    # Evaluation.

    def eval_the_set_command
      cmd = @prompt.current_input_str.strip
      return if cmd.empty?
      @log_offset = 0
      @prompt.clear
      @command_history.pop while @command_history.length >= @max_history
      @command_history.unshift(cmd)
      @command_history_index = -1
      begin
        if QUIT_COMMANDS.include?(cmd)
          $zub.request_quit
        elsif PUBLISH_PREFIXES.any? { |prefix| cmd.start_with?(prefix) }
          puts "-> #{cmd}"
          puts "* INFO:\nIt looks like you are trying to publish your game. The quovant-publish\n" \
               "command must be run from your terminal (not the Quovant Console).\n"
        elsif cmd.start_with?(":")
          name = cmd[1..-1].strip.gsub("-", "_")
          unless __console_command__?(name)
            raise NoMethodError, "There is no console command called :#{cmd[1..-1].strip}."
          end
          send(name.to_sym)
        else
          puts "-> #{cmd}"
          @last_command = cmd
          results = ZUB::ConsoleEvaluator.evaluate(cmd)
          if results.nil?
            puts "=> nil"
          elsif results == :console_silent_eval
            nil
          elsif results.is_a?(String) && results.start_with?("* ") && cmd.include?("docs")
            puts "=>\n#{results}"
          else
            puts "=> #{results}"
          end
          @last_command_errored = false
        end
      rescue Exception => e
        try_search_docs(e)
        first = (e.backtrace || [])[0].to_s
        if first.include?("(eval)")
          puts "* EXCEPTION: #{e}"
        else
          puts "* EXCEPTION: #{e}\n#{__backtrace_text__(e)}"
        end
      end
      nil
    end

    # The console's public methods are its commands.
    def __console_command__?(name)
      return false if name.empty? || name.start_with?("_")
      respond_to?(name.to_sym)
    end

    def __backtrace_text__(e)
      e.respond_to?(:__backtrace_to_org__) ? e.__backtrace_to_org__ : (e.backtrace || []).join("\n")
    end

    # This mruby's arity errors do not name the method: it is taken from the
    # first backtrace line ("file:line:in name") instead.
    def __arity_error_method__(e)
      message = e.message.to_s
      return nil unless message.include?("wrong number of arguments")
      before = message.split(":")[0].to_s.delete("'\"`~").strip
      return before if !before.empty? && !before.include?(" ")
      first = (e.backtrace || [])[0].to_s
      at = first.index("in ")
      return nil unless at
      name = first[(at + 3)..-1].to_s.strip
      ["#", "."].each { |mark| name = name.split(mark).last.to_s if name.include?(mark) }
      name.empty? || name.include?(" ") ? nil : name
    end

    def try_search_docs(e)
      @last_command_errored = true
      method_name = __arity_error_method__(e)
      # A name of three letters or fewer is no search word and would list
      # every topic.
      return unless method_name && method_name.length > 3
      matches = Kernel.__docs_search_results__(method_name)
      return if matches.empty?
      puts Kernel.__docs_search_report__(matches)
      puts "* INFO: #{matches.length} matches(s) found in DOCS for ~#{method_name}~ (see above).\n" \
           "You can search the documentation yourself using the following command in the Console:\n" \
           "#+begin_src ruby\n  docs_search \"#{method_name}\"\n#+end_src\n"
      unless @docs_search_hint_shown
        @docs_search_hint_shown = true
        puts "The search results above has been seen in logs/puts.txt and docs/search_results.txt."
      end
    rescue Exception => se
      puts "* FATAL: ~ZUB::Console#try_search_docs~\nThere was an exception searching for docs " \
           "(~ZUB::Console#try_search_docs~). You might want to let Quovant know about this.\n" \
           "** INNER EXCEPTION\n#{se}\n"
    end

    # Line colours.

    def color_for_line(line)
      if line.start_with?("!c!") && line.bytesize >= 4
        case line.getbyte(3) - 48
        when 0 then return @spam_color
        when 1 then return @debug_color
        when 3 then return @warn_color
        when 4 then return @error_color
        when 5 then return @unfiltered_color
        end
        line = line[4, line.bytesize - 4]
      end
      color_for_plain_line(line)
    end

    def color_for_plain_line(line)
      bare = line.delete("*").strip
      return @code_color if __symbol_text__?(bare)
      stripped = line.strip
      return @code_color if stripped.start_with?("#+begin_src") || stripped.start_with?("#+end_src")
      return @comment_color if line.start_with?("# ")
      return @text_color if line.start_with?("|")
      return @error_color if __error_line__?(line)
      if line.start_with?("* INFO: ") &&
         (line.include?("reloaded") || line.include?("exported the") || line.include?("~require~"))
        return @text_color.mult_alpha(0.5)
      end
      return @header_color if line.start_with?("* ") && !line.include?(".rb")
      return @header_color_2 if line.start_with?("** ") && !line.include?(".rb")
      return @header_color if line.start_with?("====")
      @text_color
    end

    def __symbol_text__?(text)
      return false unless text.start_with?(":") && text.bytesize > 1
      return false if text.include?(" ")
      second = text.getbyte(1)
      (second >= 65 && second <= 90) || (second >= 97 && second <= 122) || second == 95
    end

    def __error_line__?(line)
      text = line.downcase.gsub("outputsdeprecated", "")
      ERROR_WORDS.any? do |word|
        from = 0
        found = false
        while (at = text.index(word, from))
          if at == 0 || text.getbyte(at - 1) != 58
            found = true
            break
          end
          from = at + 1
        end
        found
      end
    end

    # Drawing.

    def render(args)
      return unless @toggled_at
      p = slide_progress
      return unless p > 0
      __trim_log__
      grid = args.grid
      reserved = args.outputs.reserved
      left = grid.left
      top = grid.top
      h = grid.h
      w = grid.w
      bottom = top - h * p
      line_h = @font_style.line_height_px
      bg = @background_color
      reserved << { x: left, y: bottom, w: w, h: h, r: bg.r, g: bg.g, b: bg.b, a: (bg.a * p).to_i }.solid!
      reserved << { x: left + 20, y: bottom + h - 120, w: 100, h: 100, path: @logo, a: (80 * p).to_i }.sprite!
      @prompt.render(args, x: left + 10, y: bottom + 2)
      y = bottom + 2 + line_h * 1.5
      reserved << __separator__(left, w, y, @text_color.mult_alpha(p))
      y += 4
      y = __render_lines__(reserved, @log, @log_offset, left, y, top, p)
      if y < top && !@archived_log.empty?
        reserved << __separator__(left, w, y + 2, @text_color.mult_alpha(0.25 * p))
        __render_lines__(reserved, @archived_log, 0, left, y + 6, top, 0.5 * p)
      end
      right = grid.right
      if @log_offset > 0
        reserved << @font_style.label(x: right - 10, y: top - line_h - 4, text: "[#{@log_offset}/#{@log.size}]",
                                      color: @text_color.mult_alpha(p), alignment_enum: 2)
      end
      reserved << @font_style.label(x: right - 10, y: bottom + 2, text: "Press CTRL+g or ESCAPE to clear the prompt.",
                                    color: Color.new(80, 80, 80, (255 * p).to_i), alignment_enum: 2)
    end

    def __separator__(left, w, y, color)
      { x: left, y: y, x2: left + w, y2: y, r: color.r, g: color.g, b: color.b, a: color.a }.line!
    end

    # Newest first, upwards from y until the top; answers the next free y.
    def __render_lines__(reserved, lines, offset, left, y, top, alpha)
      line_h = @font_style.line_height_px
      i = lines.length - 1 - offset
      while i >= 0 && y < top
        line = lines[i]
        if line.is_a?(Hash)
          sprite = line.merge(x: left + 10, y: y)
          sprite[:a] = ((line[:a] || 255) * alpha).to_i
          reserved << sprite.sprite!
          y += (line[:h] || 0) + 10
        else
          text = line.to_s
          color = color_for_line(text).mult_alpha(alpha)
          text = text[4, text.bytesize - 4] if __colour_prefixed__?(text)
          reserved << @font_style.label(x: left + 10, y: y, text: text, color: color)
          y += line_h
        end
        i -= 1
      end
      y
    end
  end
end
