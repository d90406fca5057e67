module ZUB
  # Mixed into framework objects that describe themselves as plain data: one
  # entry per instance variable that holds something.
  module Serialize
    def serialize
      result = {}
      instance_variables.each do |ivar|
        value = instance_variable_get(ivar)
        next unless value
        name = ivar.to_s
        name = name[1, name.length - 1] while name.start_with?("@")
        name = name[0, name.length - 1] while name.end_with?("=")
        key = name.to_sym
        result[key] = Serialize.__serialize_value__(value)
      end
      result
    end

    def inspect
      serialize.to_s
    end

    def self.__value_type__?(value)
      return true if Object.const_defined?(:ValueType) && value.is_a?(::ValueType)
      value.is_a?(String) || value.is_a?(Symbol) || value.is_a?(Numeric) || value == true
    end

    def self.__serialize_value__(value)
      if __value_type__?(value)
        value
      elsif value.is_a?(Enumerable)
        value.to_a
      elsif value.respond_to?(:serialize)
        value.serialize
      else
        value.inspect
      end
    end
  end

  # For objects whose text, printed or inspected, is their serialize Hash.
  module SerializedText
    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end
  end

  # The text form of saved state: Ruby literal syntax of Hashes, Arrays,
  # Strings, Symbols, Integers, Floats, true, false and nil, with entities
  # written as their Hashes. The reader builds values and never runs code.
  module StateLiteral
    # A value the reader could not bring back; raised while saving so that no
    # unreadable file is written.
    class UnwritableError < StandardError; end

    # The text is not a state literal. offset is the byte at which reading
    # stopped.
    class ParseError < StandardError
      attr_accessor :offset
    end

    # Error messages quote at most this many bytes of the text read.
    EXCERPT_LENGTH = 200
    # and at most this many bytes of a word or number in it.
    QUOTED_LENGTH = 40

    # Deeper nesting than this is refused both ways; it keeps both walks far
    # from the interpreter's call-depth limit (the walks use while loops, not
    # blocks, for the same reason).
    MAX_DEPTH = 100

    # The writer's modes: :save refreshes every entity's shared-key map and
    # raises for anything unreadable; :to_s refreshes the maps but writes
    # unreadable values as their inspect text; :inspect changes nothing.
    def self.write(value, mode = :save, root = "state")
      Writer.new(mode, root).write(value)
    end

    # The engine's native reader when there is one (same grammar, same
    # errors, many times faster), else the reader below.
    def self.read(text)
      if Object.const_defined?(:FFI) && FFI.respond_to?(:read_state_literal)
        FFI.read_state_literal(text.to_s, ParseError)
      else
        Reader.new(text).read
      end
    end

    def self.read_in_ruby(text)
      Reader.new(text).read
    end

    # At most EXCERPT_LENGTH bytes of text around byte offset (from the start
    # without one), cut at character boundaries, "..." marking a cut.
    def self.excerpt(text, offset = nil)
      text = text.to_s
      n = text.bytesize
      return text if n <= EXCERPT_LENGTH
      offset = 0 unless offset.is_a?(Integer)
      offset = n if offset > n
      from = offset - EXCERPT_LENGTH / 2
      from = 0 if from < 0
      to = from + EXCERPT_LENGTH
      if to > n
        to = n
        from = n - EXCERPT_LENGTH
      end
      from += 1 while from > 0 && from < to && (text.getbyte(from) & 0xC0) == 0x80
      to -= 1 while to < n && to > from && (text.getbyte(to) & 0xC0) == 0x80
      "#{from > 0 ? '...' : ''}#{text.byteslice(from, to - from)}#{to < n ? '...' : ''}"
    end

    def self.quoted(text)
      text.bytesize > QUOTED_LENGTH ? "#{text.byteslice(0, QUOTED_LENGTH)}..." : text
    end

    def self.plain_identifier?(text)
      n = text.bytesize
      return false if n == 0
      b = text.getbyte(0)
      return false unless (b >= 97 && b <= 122) || (b >= 65 && b <= 90) || b == 95
      last = n - 1
      tail = text.getbyte(last)
      last -= 1 if n > 1 && (tail == 63 || tail == 33) # ? !
      i = 1
      while i <= last
        b = text.getbyte(i)
        return false unless (b >= 97 && b <= 122) || (b >= 65 && b <= 90) || (b >= 48 && b <= 57) || b == 95
        i += 1
      end
      true
    end

    def self.string_text(str)
      out = "\""
      n = str.bytesize
      i = 0
      run = 0
      while i < n
        b = str.getbyte(i)
        esc = nil
        if b == 34
          esc = "\\\""
        elsif b == 92
          esc = "\\\\"
        elsif b == 10
          esc = "\\n"
        elsif b == 9
          esc = "\\t"
        elsif b == 13
          esc = "\\r"
        elsif b == 27
          esc = "\\e"
        elsif b < 32 || b == 127
          esc = format("\\x%02X", b)
        elsif b == 35 && i + 1 < n
          # "#{", "#$" and "#@" would interpolate if the text were Ruby code.
          nb = str.getbyte(i + 1)
          esc = "\\#" if nb == 123 || nb == 36 || nb == 64
        end
        if esc
          out << str.byteslice(i - run, run) if run > 0
          run = 0
          out << esc
        else
          run += 1
        end
        i += 1
      end
      out << str.byteslice(n - run, run) if run > 0
      out << "\""
      out
    end

    def self.symbol_text(sym)
      text = sym.to_s
      plain_identifier?(text) ? ":#{text}" : ":#{string_text(text)}"
    end

    # The shortest of 15, 16 or 17 digits that reads back as the same Float,
    # as Float#to_s prints it, but through format: a game may redefine to_s
    # for its own display.
    def self.float_text(f)
      return "NaN" if f.nan?
      return(f > 0 ? "Infinity" : "-Infinity") if f.infinite?
      text = nil
      [15, 16, 17].each do |digits|
        text = decimal_float_text(format("%.#{digits}g", f))
        break if text.to_f == f
      end
      text
    end

    def self.decimal_float_text(text)
      e = text.index("e") || text.index("E")
      mantissa = e ? text[0, e] : text
      return text if mantissa.include?(".")
      e ? "#{mantissa}.0#{text[e, text.length - e]}" : "#{text}.0"
    end

    # "0x<hex mantissa>p<binary exponent>": mantissa x 2 ** exponent, exactly,
    # as saves written before Floats printed exactly may hold.
    def self.hex_float_value(text)
      neg = text.start_with?("-")
      body = neg || text.start_with?("+") ? text[1, text.length - 1] : text
      p_at = body.index("p") || body.index("P")
      mantissa = body[2, p_at - 2].to_i(16)
      value = Math.ldexp(mantissa.to_f, body[p_at + 1, body.length - p_at - 1].to_i)
      neg ? -value : value
    end

    class Writer
      def initialize(mode, root)
        @mode = mode
        @root = root.to_s
        @out = ""
        @open = {}
        @path = []
      end

      def write(value)
        emit(value)
        @out
      end

      private

      def strict?
        @mode == :save
      end

      def refresh?
        @mode != :inspect
      end

      def emit(value)
        if value.nil?
          @out << "nil"
        elsif value.equal?(true)
          @out << "true"
        elsif value.equal?(false)
          @out << "false"
        elsif value.is_a?(Integer)
          @out << value.to_s
        elsif value.is_a?(Float)
          @out << StateLiteral.float_text(value)
        elsif value.is_a?(String)
          @out << StateLiteral.string_text(value)
        elsif value.is_a?(Symbol)
          @out << StateLiteral.symbol_text(value)
        elsif value.is_a?(OpenEntity)
          value.update_entity_keys_by_ref if refresh?
          emit_pairs(value, value.instance_variable_get(:@hash), true)
        elsif value.is_a?(StrictEntity)
          value.update_entity_keys_by_ref if refresh?
          emit_pairs(value, value.__ivar_hash__, true)
        elsif value.is_a?(Hash)
          emit_pairs(value, value, false)
        elsif value.is_a?(Array)
          emit_elements(value)
        else
          unwritable(value, "a #{value.class} cannot be written to a save file")
        end
      end

      # False (after writing a stand-in or raising) when the container is
      # already being written further up, or sits too deep.
      def enter(container, cycle_text)
        if @open[container.object_id]
          unwritable(container, "it contains itself") if strict?
          @out << cycle_text
          return false
        end
        if @path.length >= MAX_DEPTH
          unwritable(container, "it is nested more than #{MAX_DEPTH} levels deep") if strict?
          @out << cycle_text
          return false
        end
        @open[container.object_id] = true
        true
      end

      def emit_pairs(container, hash, entity)
        return unless enter(container, "{...}")
        if hash.is_a?(Hash)
          @out << "{"
          keys = hash.keys
          i = 0
          n = keys.length
          while i < n
            key = keys[i]
            @out << ", " if i > 0
            @path.push([:key, key])
            emit(key)
            @path.pop
            @out << " => "
            @path.push([entity ? :property : :entry, key])
            emit(hash[key])
            @path.pop
            i += 1
          end
          @out << "}"
        else
          @out << "{}"
        end
        @open.delete(container.object_id)
      end

      def emit_elements(array)
        return unless enter(array, "[...]")
        @out << "["
        i = 0
        n = array.length
        while i < n
          @out << ", " if i > 0
          @path.push([:index, i])
          emit(array[i])
          @path.pop
          i += 1
        end
        @out << "]"
        @open.delete(array.object_id)
      end

      def unwritable(value, reason)
        if strict?
          raise UnwritableError, "* ERROR:\nThe state cannot be saved: #{path_text} holds #{describe(value)}, and #{reason}.\n" \
                                 "A save file keeps Hashes, Arrays, Strings, Symbols, Integers, Floats, true, false, nil and entities.\n\n"
        end
        text = begin
          value.inspect.to_s
        rescue StandardError
          "#<#{value.class}>"
        end
        @out << text
      end

      def describe(value)
        "a #{value.class}"
      end

      def path_text
        text = @root.dup
        @path.each do |kind, key|
          case kind
          when :property
            text << (key.is_a?(Symbol) && StateLiteral.plain_identifier?(key.to_s) ? ".#{key}" : "[#{key_text(key)}]")
          when :entry
            text << "[#{key_text(key)}]"
          when :index
            text << "[#{key}]"
          when :key
            text << " (a key)"
          end
        end
        text
      end

      def key_text(key)
        if key.is_a?(Symbol)
          StateLiteral.symbol_text(key)
        elsif key.is_a?(String)
          StateLiteral.string_text(key)
        elsif key.is_a?(Integer) || key.nil? || key == true || key == false
          key.inspect
        else
          "a #{key.class}"
        end
      end
    end

    class Reader
      OPERATOR_SYMBOLS = ["[]=", "[]", "<=>", "===", "==", "=~", "!=", "!~", "**", "+@", "-@", "<<", ">>",
                          "<=", ">=", "+", "-", "*", "/", "%", "<", ">", "!", "~", "&", "|", "^"].freeze

      SIMPLE_ESCAPES = { 110 => "\n", 116 => "\t", 114 => "\r", 101 => "\e", 115 => " ", 97 => "\a",
                         98 => "\b", 102 => "\f", 118 => "\v" }.freeze

      def initialize(text)
        @s = text.to_s
        @n = @s.bytesize
        @i = 0
      end

      def read
        skip
        fail!("the text is empty") if @i >= @n
        value = parse_value(0)
        skip
        fail!("unexpected #{describe_here} after the value") if @i < @n
        value
      end

      private

      def byte(offset = 0)
        j = @i + offset
        j < @n ? @s.getbyte(j) : nil
      end

      def fail!(message)
        line = 1
        column = 1
        j = 0
        limit = @i < @n ? @i : @n
        while j < limit
          if @s.getbyte(j) == 10
            line += 1
            column = 1
          else
            column += 1
          end
          j += 1
        end
        error = ParseError.new("#{message} at line #{line}, column #{column}")
        error.offset = limit
        raise error
      end

      def describe_here
        return "end of text" if @i >= @n
        b = byte
        if b >= 33 && b <= 126
          "'#{b.chr}'"
        else
          format("byte 0x%02X", b)
        end
      end

      def skip
        while @i < @n
          b = @s.getbyte(@i)
          if b == 32 || b == 9 || b == 10 || b == 13 || b == 12 || b == 11
            @i += 1
          elsif b == 35
            @i += 1 while @i < @n && @s.getbyte(@i) != 10
          else
            break
          end
        end
      end

      def letter?(b)
        b && ((b >= 97 && b <= 122) || (b >= 65 && b <= 90) || b == 95 || b >= 128)
      end

      def digit?(b)
        b && b >= 48 && b <= 57
      end

      def word_char?(b)
        letter?(b) || digit?(b)
      end

      def hex_digit?(b)
        b && (digit?(b) || (b >= 97 && b <= 102) || (b >= 65 && b <= 70))
      end

      def parse_value(depth)
        fail!("the value is nested more than #{MAX_DEPTH} levels deep") if depth > MAX_DEPTH
        b = byte
        if b.nil?
          fail!("unexpected end of text")
        elsif b == 123
          parse_hash(depth)
        elsif b == 91
          parse_array(depth)
        elsif b == 34
          parse_double_quoted
        elsif b == 39
          parse_single_quoted
        elsif b == 58
          parse_symbol
        elsif digit?(b) || b == 45 || b == 43
          parse_number
        elsif letter?(b)
          parse_word
        else
          fail!("unexpected #{describe_here}")
        end
      end

      # At the start of an item of a [...] or {...}: true, past it, when the
      # closing bracket comes instead (a trailing comma is allowed).
      def list_closes?(close)
        skip
        return false unless byte == close
        @i += 1
        true
      end

      # After an item: true past a comma, false past the closing bracket.
      def next_item?(close)
        skip
        b = byte
        if b == 44
          @i += 1
          true
        elsif b == close
          @i += 1
          false
        else
          fail!("expected ',' or '#{close.chr}' but found #{describe_here}")
        end
      end

      def parse_hash(depth)
        @i += 1
        result = {}
        until list_closes?(125)
          key = parse_label
          if key.nil?
            key_is_string = byte == 34
            key = parse_value(depth + 1)
            if key_is_string && byte == 58 && byte(1) != 58
              # "text": value
              @i += 1
              key = key.to_sym
            else
              skip
              fail!("expected '=>' but found #{describe_here}") unless byte == 61 && byte(1) == 62
              @i += 2
            end
          end
          skip
          result[key] = parse_value(depth + 1)
          break unless next_item?(125)
        end
        result
      end

      # name: value
      def parse_label
        return nil unless letter?(byte)
        j = @i
        j += 1 while j < @n && word_char?(@s.getbyte(j))
        j += 1 if j < @n && (@s.getbyte(j) == 63 || @s.getbyte(j) == 33)
        return nil unless j < @n && @s.getbyte(j) == 58
        return nil if j + 1 < @n && @s.getbyte(j + 1) == 58
        name = @s.byteslice(@i, j - @i)
        @i = j + 1
        name.to_sym
      end

      def parse_array(depth)
        @i += 1
        result = []
        until list_closes?(93)
          result << parse_value(depth + 1)
          break unless next_item?(93)
        end
        result
      end

      # The text from the opening quote at @i to its closing one. At each
      # backslash the block reads what follows it and returns the text it
      # stands for.
      def parse_quoted(quote)
        @i += 1
        out = ""
        run_start = @i
        loop do
          fail!("unterminated string") if @i >= @n
          b = @s.getbyte(@i)
          if b == quote || b == 92
            out << @s.byteslice(run_start, @i - run_start) if @i > run_start
            @i += 1
            return out if b == quote
            out << yield
            run_start = @i
          else
            @i += 1
          end
        end
      end

      def parse_double_quoted
        parse_quoted(34) { parse_escape }
      end

      def parse_escape
        fail!("unterminated string") if @i >= @n
        b = @s.getbyte(@i)
        @i += 1
        simple = SIMPLE_ESCAPES[b]
        return simple if simple
        if b == 120 # \xHH
          fail!("bad \\x escape") unless hex_digit?(byte)
          start = @i
          @i += 1
          @i += 1 if hex_digit?(byte)
          return @s.byteslice(start, @i - start).to_i(16).chr
        elsif b >= 48 && b <= 55 # \NNN
          start = @i - 1
          @i += 1 if byte && byte >= 48 && byte <= 55
          @i += 1 if byte && byte >= 48 && byte <= 55
          value = @s.byteslice(start, @i - start).to_i(8)
          fail!("bad octal escape") if value > 255
          return value.chr
        elsif b == 117 # \uHHHH or \u{H...}
          if byte == 123
            @i += 1
            out = ""
            loop do
              @i += 1 while byte == 32
              break if byte == 125
              start = @i
              @i += 1 while hex_digit?(byte)
              fail!("bad \\u escape") if @i == start || @i - start > 6
              out << utf8(@s.byteslice(start, @i - start).to_i(16))
            end
            @i += 1
            return out
          end
          start = @i
          4.times do
            fail!("bad \\u escape") unless hex_digit?(byte)
            @i += 1
          end
          return utf8(@s.byteslice(start, 4).to_i(16))
        elsif b == 10 # an escaped line break joins the lines
          return ""
        end
        b.chr
      end

      def utf8(code)
        fail!("bad \\u escape") if code > 0x10FFFF
        if code < 0x80
          code.chr
        elsif code < 0x800
          (0xC0 | (code >> 6)).chr + (0x80 | (code & 0x3F)).chr
        elsif code < 0x10000
          (0xE0 | (code >> 12)).chr + (0x80 | ((code >> 6) & 0x3F)).chr + (0x80 | (code & 0x3F)).chr
        else
          (0xF0 | (code >> 18)).chr + (0x80 | ((code >> 12) & 0x3F)).chr +
            (0x80 | ((code >> 6) & 0x3F)).chr + (0x80 | (code & 0x3F)).chr
        end
      end

      # Only \\ and \' are escapes in single quotes; any other backslash
      # stands for itself.
      def parse_single_quoted
        parse_quoted(39) do
          b = byte
          if b == 92 || b == 39
            @i += 1
            b.chr
          else
            "\\"
          end
        end
      end

      def parse_symbol
        @i += 1
        b = byte
        return parse_double_quoted.to_sym if b == 34
        start = @i
        prefixed = false
        if b == 64 # :@ivar and :@@cvar
          @i += 1
          @i += 1 if byte == 64
          prefixed = true
        elsif b == 36 # :$global
          @i += 1
          prefixed = true
        end
        if letter?(byte)
          @i += 1 while word_char?(byte)
          unless prefixed
            nb = byte
            if nb == 63 || nb == 33
              # :a? and :a!, also right before "=>"
              @i += 1 if byte(1) != 61 || byte(2) == 62
            elsif nb == 61
              # :a= but not the start of "=>", "==" or "=~"
              after = byte(1)
              @i += 1 unless after == 62 || after == 61 || after == 126
            end
          end
          return @s.byteslice(start, @i - start).to_sym
        end
        fail!("bad symbol") if prefixed
        OPERATOR_SYMBOLS.each do |op|
          len = op.bytesize
          if @s.byteslice(@i, len) == op
            @i += len
            return op.to_sym
          end
        end
        fail!("bad symbol")
      end

      def parse_number
        start = @i
        sign = byte
        @i += 1 if sign == 45 || sign == 43
        negative = sign == 45
        if letter?(byte)
          word = read_word
          return(negative ? -1.0 / 0.0 : 1.0 / 0.0) if word == "Infinity"
          fail!("unexpected word '#{StateLiteral.quoted(word)}'")
        end
        fail!("bad number") unless digit?(byte)
        if byte == 48 && (byte(1) == 120 || byte(1) == 88)
          return parse_hex(start, negative)
        end
        float = false
        scan_digits
        if byte == 46 && digit?(byte(1))
          float = true
          @i += 1
          scan_digits
        end
        if byte == 101 || byte == 69
          j = @i + 1
          j += 1 if j < @n && (@s.getbyte(j) == 43 || @s.getbyte(j) == 45)
          if j < @n && digit?(@s.getbyte(j))
            float = true
            @i = j
            scan_digits
          end
        end
        fail!("bad number") if word_char?(byte)
        text = @s.byteslice(start, @i - start)
        text = text.split("_").join if text.include?("_")
        return text.to_f if float
        begin
          text.to_i
        rescue RangeError
          fail!("the Integer #{StateLiteral.quoted(text)} is too large")
        end
      end

      def scan_digits
        loop do
          if digit?(byte)
            @i += 1
          elsif byte == 95 && digit?(byte(1))
            @i += 1
          else
            break
          end
        end
      end

      def parse_hex(start, negative)
        @i += 2
        digits_start = @i
        @i += 1 while hex_digit?(byte)
        fail!("bad hexadecimal number") if @i == digits_start
        digits = @s.byteslice(digits_start, @i - digits_start)
        if byte == 112 || byte == 80
          @i += 1
          exp_start = @i
          @i += 1 if byte == 45 || byte == 43
          fail!("bad hexadecimal Float") unless digit?(byte)
          @i += 1 while digit?(byte)
          fail!("bad number") if word_char?(byte)
          # Past four significant digits the exponent is out of range anyway
          # (and too long for to_i).
          exp_text = @s.byteslice(exp_start, @i - exp_start)
          significant = exp_text.bytesize
          k = 0
          k += 1 if exp_text.getbyte(0) == 45 || exp_text.getbyte(0) == 43
          k += 1 while k < exp_text.bytesize && exp_text.getbyte(k) == 48
          fail!("bad hexadecimal Float") if digits.bytesize > 14 || significant - k > 4
          exponent = exp_text.to_i
          fail!("bad hexadecimal Float") if exponent.abs > 1200
          return StateLiteral.hex_float_value(@s.byteslice(start, @i - start))
        end
        fail!("bad number") if word_char?(byte)
        fail!("the Integer #{StateLiteral.quoted("0x#{digits}")} is too large") if digits.bytesize > 16 || (digits.bytesize == 16 && digits.getbyte(0) > 55)
        value = digits.to_i(16)
        negative ? -value : value
      end

      def read_word
        start = @i
        @i += 1 while word_char?(byte)
        @s.byteslice(start, @i - start)
      end

      def parse_word
        word = read_word
        case word
        when "nil" then nil
        when "true" then true
        when "false" then false
        when "Infinity" then 1.0 / 0.0
        when "NaN" then 0.0 / 0.0
        else
          @i -= word.bytesize
          fail!("unexpected word '#{StateLiteral.quoted(word)}'")
        end
      end
    end
  end
end
