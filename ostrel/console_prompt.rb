module ZUB
  class Console
    # The console's input line: the text being typed with a cursor, word
    # moves and Tab completion. Positions count UTF-8 characters.
    class Prompt
      PROMPT_TEXT = "-> ".freeze
      # Bytes of the characters that end a word.
      WORD_BOUNDARIES = "`~!@#$%^&*-=+()[]{}|;:'\",.<>/?_ \t\n\0".bytes.freeze

      attr_accessor :current_input_str, :font_style, :console_text_width, :last_input_str, :last_input_str_changed
      attr_reader :cursor_position, :cursor_x_offset, :autocomplete_prefix, :next_candidate_index, :cursor_color

      def initialize(font_style:, text_color:, console_text_width:)
        @prompt = PROMPT_TEXT
        @current_input_str = ""
        @font_style = font_style
        @text_color = text_color
        @cursor_color = Color.new(187, 21, 6)
        @console_text_width = console_text_width
        @cursor_position = 0
        @cursor_x_offset = 0
        @autocomplete_prefix = nil
        @next_candidate_index = 0
        @last_input_str = ""
        @last_input_str_changed = false
        @typed_at = nil
        update_cursor_position_px
      end

      def length
        Utf8.length(@current_input_str)
      end

      def <<(str)
        str = str.to_s
        @current_input_str = Utf8.slice(@current_input_str, 0, @cursor_position) + str +
                             Utf8.slice(@current_input_str, @cursor_position, length)
        @cursor_position += Utf8.length(str)
        @typed_at = Kernel.global_tick_count
        end_autocomplete
        update_cursor_position_px
        self
      end

      def backspace
        return if @current_input_str.empty? || @cursor_position <= 0
        @current_input_str = Utf8.slice(@current_input_str, 0, @cursor_position - 1) +
                             Utf8.slice(@current_input_str, @cursor_position, length)
        @cursor_position -= 1
        end_autocomplete
        update_cursor_position_px
      end

      def delete
        return if @current_input_str.empty? || @cursor_position >= length
        @cursor_position += 1
        backspace
      end

      def move_cursor_left
        @cursor_position = (@cursor_position - 1).clamp(0, length)
        update_cursor_position_px
      end

      def move_cursor_right
        @cursor_position = (@cursor_position + 1).clamp(0, length)
        update_cursor_position_px
      end

      def move_cursor_home
        @cursor_position = 0
        update_cursor_position_px
      end

      def move_cursor_end
        @cursor_position = length
        update_cursor_position_px
      end

      def move_cursor_left_word
        return if @cursor_position <= 0
        chars = Utf8.chars(@current_input_str)
        pos = @cursor_position - 1
        if boundary?(chars, pos)
          pos -= 1 while pos > 0 && boundary?(chars, pos - 1)
        else
          pos -= 1 while pos > 0 && !boundary?(chars, pos - 1)
        end
        @cursor_position = pos.clamp(0, chars.length)
        update_cursor_position_px
      end

      def move_cursor_right_word
        chars = Utf8.chars(@current_input_str)
        return if @cursor_position >= chars.length
        pos = @cursor_position + 1
        if boundary?(chars, pos)
          pos += 1 while pos < chars.length && boundary?(chars, pos)
        else
          pos += 1 while pos < chars.length && !boundary?(chars, pos)
        end
        @cursor_position = pos.clamp(0, chars.length)
        update_cursor_position_px
      end

      def boundary?(chars, index)
        return false if index < 0 || index >= chars.length
        c = chars[index]
        c.bytesize == 1 && WORD_BOUNDARIES.include?(c.getbyte(0))
      end

      def clear
        @current_input_str = ""
        @cursor_position = 0
        end_autocomplete
        update_cursor_position_px
      end

      def current_input_str=(str)
        @current_input_str = str.to_s
        @cursor_position = length
        update_cursor_position_px
      end

      def end_autocomplete
        @autocomplete_prefix = nil
        @next_candidate_index = 0
      end

      def update_cursor_position_px
        text = @prompt + Utf8.slice(@current_input_str, 0, @cursor_position)
        box = $zub ? $zub.calcstringbox(text, @font_style.size_enum, @font_style.font) : [0, 0]
        @cursor_x_offset = box[0]
      end

      def tick
        if @typed_at && @typed_at < Kernel.global_tick_count && @current_input_str != @last_input_str
          @last_input_str_changed = true
          @last_input_str = @current_input_str.dup
          @typed_at = nil
        else
          @last_input_str_changed = false
        end
      end

      def render(args, x:, y:)
        reserved = args.outputs.reserved
        reserved << @font_style.label(x: x, y: y, text: @prompt + @current_input_str, color: @text_color)
        letter_h = @font_style.letter_size[1]
        c = @cursor_color
        [0.5, 1].each do |dx|
          cx = x + @cursor_x_offset + dx
          reserved << { x: cx, y: y + 5, x2: cx, y2: y + letter_h + 4, r: c.r, g: c.g, b: c.b, a: c.a }.line!
        end
      end

      # Tab completion.

      def autocomplete
        if @autocomplete_prefix.nil?
          @autocomplete_prefix = __text_after_last_period__(@current_input_str)
          @autocomplete_receiver = __text_before_last_period__(@current_input_str)
          @next_candidate_index = 0
          puts "* AUTOCOMPLETE CANDIDATES: #{@current_input_str}.."
          candidates_table(autocomplete_candidates(@autocomplete_receiver, @autocomplete_prefix)).each { |line| puts line }
        else
          candidates = autocomplete_candidates(@autocomplete_receiver, @autocomplete_prefix)
          return if candidates.empty?
          @next_candidate_index = 0 if @next_candidate_index >= candidates.length
          candidate = candidates[@next_candidate_index]
          candidate = "#{candidate[0..-2]} = " if candidate.end_with?("=")
          @next_candidate_index = (@next_candidate_index + 1) % candidates.length
          self.current_input_str = @autocomplete_receiver ? "#{@autocomplete_receiver}.#{candidate}" : candidate
        end
      rescue Exception => e
        puts "* BUG: Tab autocompletion failed. Let us know about this.\n#{e}"
      end

      def __text_after_last_period__(text)
        at = text.rindex(".")
        at ? text[(at + 1)..-1].to_s : text
      end

      def __text_before_last_period__(text)
        at = text.rindex(".")
        at ? text[0, at] : nil
      end

      def autocomplete_candidates(receiver_text, prefix)
        target = if receiver_text.nil?
                   ZUB::ConsoleEvaluator
                 else
                   begin
                     ZUB::ConsoleEvaluator.instance_eval(receiver_text)
                   rescue NameError
                     nil
                   end
                 end
        target.autocomplete_methods.map(&:to_s).select { |name| name.start_with?(prefix) }
      end

      def candidates_table(candidates)
        return ["+--------+", "| (none) |", "+--------+"] if candidates.empty?
        widest = candidates.max_by(&:length)
        cell = widest.length + 2
        columns = @console_text_width / (cell + 2)
        columns = 1 if columns < 1
        columns = candidates.length if columns > candidates.length
        separator = "+" + (("-" * cell) + "+") * columns
        lines = []
        candidates.each_slice(columns) do |row|
          lines << separator
          text = "|"
          columns.times do |i|
            name = row[i] || ""
            text << (" " * (widest.length - name.length)) + " " + name + " |"
          end
          lines << text.gsub("  |  ", "     ")
        end
        lines << separator
        lines
      end
    end
  end
end
