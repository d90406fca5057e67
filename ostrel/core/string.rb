# String: wrapping, indentation and small text utilities.
class String
  include ValueType

  def self.wrapped_lines(string, length)
    result = []
    string.each_line do |raw|
      line = raw.rstrip
      if line.length < length
        result << line + "\n"
        next
      end
      current = nil
      line.split(" ").each do |word|
        if current.nil?
          current = word
        elsif current.length + 1 + word.length <= length
          current = current + " " + word
        else
          result << current + "\n"
          current = word
        end
      end
      result << (current || "") + "\n"
    end
    result
  end

  def wrapped_lines(length)
    String.wrapped_lines(self, length)
  end

  def wrap(length)
    wrapped_lines(length).join.rstrip
  end

  def indent_lines(amount, char = " ")
    pad = char * amount
    lines = split("\n", -1)
    return self if lines.length < 2
    ([lines[0]] + lines[1..-1].map { |l| pad + l }).join("\n")
  end

  def multiline?
    include?("\n")
  end

  def quote
    "\"#{self}\""
  end

  def trim
    strip
  end

  def trim!
    strip!
  end

  def ltrim
    lstrip
  end

  def ltrim!
    lstrip!
  end

  def rtrim
    rstrip
  end

  def rtrim!
    rstrip!
  end

  def char_byte
    return nil if empty?
    self[0].bytes[0]
  end

  # Indexes count characters: String#[] counts bytes here, and would cut a
  # character of more than one byte in half. A negative index counts from
  # the end, as String#insert and #slice! count it: insert at -1 appends,
  # and an index beyond the text raises IndexError as insert does. A Float
  # index is truncated, as insert truncates it: a cursor worked out as a
  # Float must never cut the text.
  def insert_character_at(index, char)
    index = index.to_i if index.is_a?(Float)
    chars = __wide_characters__
    count = chars ? chars.length : length
    at = index < 0 ? index + 1 + count : index
    if at < 0 || at > count
      raise IndexError, "index #{index < -1 ? index + 1 : index} out of string"
    end
    return self[0, at] + char.to_s + self[at, count - at] unless chars
    chars[0, at].join + char.to_s + chars[at, count - at].join
  end

  # Without the character at index (negative: from the end); the text as it
  # is when there is no such character, as slice! then removes nothing.
  def excluding_character_at(index)
    index = index.to_i if index.is_a?(Float)
    chars = __wide_characters__
    count = chars ? chars.length : length
    at = index < 0 ? index + count : index
    return dup if at < 0 || at >= count
    return self[0, at] + self[at + 1, count - at - 1] unless chars
    chars[0, at].join + chars[at + 1, count - at - 1].join
  end

  def excluding_last_character
    chars = __wide_characters__
    return chars.length <= 1 ? "" : chars[0..-2].join if chars
    return "" if length <= 1
    self[0..-2]
  end

  # The characters as one-character Strings when some take more than one
  # byte; nil for plain ASCII (bytes are characters) and for text that is
  # not UTF-8 (cut by bytes, as before).
  def __wide_characters__
    points = begin
      unpack("U*")
    rescue StandardError
      return nil
    end
    return nil if points.length == bytesize
    points.map { |p| [p].pack("U") }
  end

  def end_with_bang?
    end_with?("!")
  end

  def without_ending_bang
    end_with_bang? ? self[0..-2] : self
  end

  def serialize
    self
  end
end
