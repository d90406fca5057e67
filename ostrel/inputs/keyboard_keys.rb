module ZUB
  # Opened here so the input classes can include them whatever file defines
  # their methods.
  module Serialize
  end

  # One of the keyboard's three key tables (down, held, up). A key holds
  # false or nil, or the tick number at which it was set.
  class KeyboardKeys
    include Serialize
    include SerializedText
    include DirectionalAxes

    KEY_NAMES = [
      :exclamation_point, :zero, :one, :two, :three, :four, :five, :six, :seven, :eight, :nine,
      :backspace, :delete, :escape, :enter, :tab,
      :open_round_brace, :close_round_brace, :open_curly_brace, :close_curly_brace,
      :open_square_brace, :close_square_brace,
      :colon, :semicolon, :equal_sign, :hyphen, :space, :dollar_sign,
      :double_quotation_mark, :single_quotation_mark, :backtick, :tilde, :period, :comma, :pipe,
      :underscore,
      :a, :b, :c, :d, :e, :f, :g, :h, :i, :j, :k, :l, :m, :n, :o, :p, :q, :r, :s, :t, :u, :v,
      :w, :x, :y, :z,
      :shift, :control, :alt, :meta, :shift_left, :shift_right, :control_left, :control_right,
      :alt_left, :alt_right, :meta_left, :meta_right,
      :home, :end, :left, :right, :up, :down, :pageup, :pagedown,
      :char, :plus, :at, :forward_slash, :back_slash, :asterisk, :less_than, :greater_than,
      :carat, :ampersand, :superscript_two, :circumflex, :question_mark, :section_sign,
      :ordinal_indicator, :raw_key,
      # "#" and "%": `hash` would be Object#hash, always truthy.
      :hash_sign, :percent_sign
    ].freeze

    # The last key pressed, not key states.
    NOT_KEY_STATES = [:char, :raw_key].freeze

    # Lock keys are states, not held modifiers.
    LOCK_MODIFIERS = 0x1000 | 0x2000 | 0x8000

    SHIFT_TABLE = begin
      table = {
        "`" => "~", "-" => "_", "'" => "\"", "1" => "!", "2" => "@", "3" => "#", "4" => "$",
        "5" => "%", "6" => "^", "7" => "&", "8" => "*", "9" => "(", "0" => ")", ";" => ":",
        "=" => "+", "[" => "{", "]" => "}", "\\" => "|", "/" => "?", "." => ">", "," => "<"
      }
      ("a".."z").each { |c| table[c] = c.upcase }
      table.freeze
    end

    KEY_NAMES.each do |name|
      ivar = :"@#{name}"
      define_method(name) { instance_variable_get(ivar) }
      define_method(:"#{name}=") do |value|
        @scrubbed_ivars = nil unless instance_variable_defined?(ivar)
        instance_variable_set(ivar, value)
      end
    end

    class << self
      # The names of the key with this SDL key code under this modifier
      # mask, or nil for a code without names.
      def sdl_to_key(raw_key, modifier)
        return nil unless raw_key.is_a?(Numeric)
        raw_key = raw_key.to_i
        return nil unless named_key_code?(raw_key)
        modifier = modifier.to_i
        names = char_to_method(char_with_shift(raw_key, modifier), raw_key)
        names << :alt if modifier & (256 | 512) != 0
        names << :meta if modifier & (1024 | 2048) != 0
        names << :control if modifier & (64 | 128) != 0
        names << :shift if modifier & (1 | 2) != 0
        names
      end

      def named_key_code?(raw_key)
        # 0 is SDL's unknown key.
        (raw_key >= 1 && raw_key <= 255) ||
          raw_key == 1073741898 || raw_key == 1073741899 ||
          (raw_key >= 1073741901 && raw_key <= 1073741906) ||
          (raw_key >= 1073742048 && raw_key <= 1073742055)
      end

      def char_with_shift(raw_key, modifier)
        return nil unless raw_key.is_a?(Numeric)
        raw_key = raw_key.to_i
        return nil if raw_key < 1 || raw_key > 255
        char = utf_8_char(raw_key)
        mask = modifier.to_i & ~LOCK_MODIFIERS
        return SHIFT_TABLE[char] || char if mask >= 1 && mask <= 3
        char
      end

      def utf_8_char(raw_key)
        case raw_key
        when 178 then "²"
        when 167 then "§"
        when 186 then "º"
        else raw_key.chr
        end
      end

      def char_to_method(char, int = nil)
        table = char_to_method_hash
        names = (char && table[char]) || (int && table[int])
        return names.dup if names
        char ? [char.to_sym] : [int]
      end

      def char_to_method_hash
        @char_to_method_hash ||= begin
          table = {}
          ("A".."Z").each { |c| table[c] = [c.downcase.to_sym] }
          %w[zero one two three four five six seven eight nine].each_with_index do |name, digit|
            table[digit.to_s] = [name.to_sym]
          end
          {
            "!" => :exclamation_point, 8.chr => :backspace, 27.chr => :escape, 13.chr => :enter,
            9.chr => :tab, "(" => :open_round_brace, ")" => :close_round_brace,
            "{" => :open_curly_brace, "}" => :close_curly_brace, "[" => :open_square_brace,
            "]" => :close_square_brace, ":" => :colon, ";" => :semicolon, "=" => :equal_sign,
            "-" => :hyphen, " " => :space, "$" => :dollar_sign, "\"" => :double_quotation_mark,
            "'" => :single_quotation_mark, "`" => :backtick, "~" => :tilde, "." => :period,
            "," => :comma, "|" => :pipe, "_" => :underscore, "#" => :hash_sign, "+" => :plus,
            "@" => :at, "/" => :forward_slash, "\\" => :back_slash, "*" => :asterisk,
            "<" => :less_than, ">" => :greater_than, "^" => :circumflex, "&" => :ampersand,
            "²" => :superscript_two, "§" => :section_sign, "?" => :question_mark,
            "%" => :percent_sign, "º" => :ordinal_indicator,
            1073741898 => :home, 1073741901 => :end, 1073741903 => :right, 1073741904 => :left,
            1073741905 => :down, 1073741906 => :up, 1073741899 => :pageup,
            1073741902 => :pagedown, 127 => :delete
          }.each { |key, name| table[key] = [name] }
          table[1073742049] = [:shift_left, :shift]
          table[1073742053] = [:shift_right, :shift]
          table[1073742048] = [:control_left, :control]
          table[1073742052] = [:control_right, :control]
          table[1073742050] = [:alt_left, :alt]
          table[1073742054] = [:alt_right, :alt]
          table[1073742051] = [:meta_left, :meta]
          table[1073742055] = [:meta_right, :meta]
          table.freeze
        end
      end

      def method_to_key_hash
        @method_to_key_hash ||= begin
          table = {}
          char_to_method_hash.each do |key, names|
            info = if key.is_a?(Integer)
                     { char_or_raw_key: key, raw_key: key, string_representation: "raw_key == #{key}" }
                   else
                     { char_or_raw_key: key, char: key, string_representation: "\"#{key.strip}\"" }
                   end
            names.each { |name| table[name] = info }
          end
          table.freeze
        end
      end
    end

    def set(collection, value = true)
      return if collection.nil? || collection.empty?
      stored = value ? Kernel.tick_count : value
      collection.each do |m|
        name = m.to_s
        next if name.strip.empty?
        begin
          ivar = :"@#{name}"
          @scrubbed_ivars = nil unless instance_variable_defined?(ivar)
          instance_variable_set(ivar, stored)
        rescue Exception => e
          # A key without a name is the one-character fallback of its code.
          raw_key = name.bytesize == 1 ? name.bytes.first : @raw_key
          raise e.class, "* ERROR:\nAttempted to set the a key on the Quovant ZUB's Keyboard data\n" \
                         "structure, but the property isn't available for raw_key #{raw_key} #{m}.\n\n" \
                         "You should contact Quovant and tell them to associate the raw_key #{raw_key}\n" \
                         "with a friendly property name (we are open to suggestions if you have any).\n" \
                         "[ZUB::KeyboardKeys#set, ZUB::KeyboardKeys#char_to_method]\n\n"
        end
      end
      nil
    end

    def get(collection)
      return [] if collection.nil? || collection.empty?
      collection.map do |m|
        key = __key_name__(m)
        value = instance_variable_get(__ivar_of__(key))
        clear_key(key) if m.to_s.end_with?("!")
        [key.to_sym, value]
      end
    end

    def clear_key(key)
      ivar = __ivar_of__(key)
      @scrubbed_ivars = nil unless instance_variable_defined?(ivar)
      instance_variable_set(ivar, false)
    end

    # Every tick clears the tables: walk the instance variables themselves
    # rather than making a name and a symbol for each key.
    def clear
      changed = false
      instance_variables.each do |ivar|
        next if ivar == :@all || ivar == :@scrubbed_ivars || !instance_variable_get(ivar)
        instance_variable_set(ivar, false)
        changed = true
      end
      @scrubbed_ivars = nil if changed
      nil
    end

    def all
      @scrubbed_ivars ||= instance_variables.map { |iv| iv.to_s[1..-1].to_sym } - [:all, :scrubbed_ivars]
    end

    def truthy_keys
      all.select { |key| !NOT_KEY_STATES.include?(key) && instance_variable_get(__ivar_of__(key)) }
    end

    def all?(keys)
      found = keys.all? { |k| instance_variable_get(__ivar_of__(k)) }
      __clear_banged__(keys) if found
      found
    end

    def any?(keys)
      found = keys.any? { |k| instance_variable_get(__ivar_of__(k)) }
      __clear_banged__(keys) if found
      found
    end

    # Hash-like access for code that walks key tables generically: only key
    # states, and a stored true becomes the tick number as with set.
    def [](key)
      instance_variable_get(__ivar_of__(key))
    end

    def []=(key, value)
      set([__key_name__(key)], value)
      value
    end

    def each
      all.each do |key|
        yield key, instance_variable_get(__ivar_of__(key)) unless NOT_KEY_STATES.include?(key)
      end
      self
    end

    def method_missing(m, *args, &block)
      name = m.to_s
      key = __key_name__(name)
      known = KeyboardKeys.method_to_key_hash
      if args.empty? && known.key?(key.to_sym)
        ivar = __ivar_of__(key)
        define_singleton_method(m) do
          value = instance_variable_get(ivar)
          # Already cleared: nothing to do (the console reads its toggle
          # keys this way every tick).
          clear_key(key) unless value == false
          value
        end
        return send(m)
      end
      list = known.map { |n, info| "** :#{n} #{info[:string_representation]}" }.join("\n")
      prefix = name[0, 2]
      guesses = known.select { |n, _| n.to_s[0, 2] == prefix }
                     .map { |n, info| ":#{n} (#{info[:string_representation]})" }
      did_you_mean_string = guesses.empty? ? "" : ". Did you mean #{guesses.join(", ")}?"
      raise NoMethodError, "* ERROR:\n#{list}\n\nThere is no key on the keyboard called :#{m}#{did_you_mean_string}.\n" \
                           "Full list of available keys =:points_up:=.\n"
    end

    def serialize
      result = {}
      instance_variables.each do |iv|
        next if iv == :@scrubbed_ivars
        value = instance_variable_get(iv)
        result[iv.to_s[1..-1].to_sym] = value if value
      end
      result[:truthy_keys] = truthy_keys
      result
    end

    private

    def __key_name__(m)
      name = m.to_s
      name.end_with?("!") ? name[0..-2] : name
    end

    # The instance variable a key name (or its "!" form) reads, made once
    # per name: the console asks for its toggle keys every tick, and
    # interning a name is a slow search in this interpreter.
    IVAR_OF = {}

    def __ivar_of__(m)
      IVAR_OF[m] || (IVAR_OF[m.is_a?(String) ? m.dup.freeze : m] = :"@#{__key_name__(m)}")
    end

    def __clear_banged__(keys)
      keys.each { |k| clear_key(k) if k.to_s.end_with?("!") }
    end
  end
end
