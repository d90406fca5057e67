# Array: index-walking map and reject, checks, copying, pairs and the
# explanations for primitive methods Arrays no longer have.

module ZUB
  module Primitive
    # Filled by the Array-primitive code; included here so every Array has it.
    module ConversionCapabilities
    end
  end
end

module ArrayDeprecated
  def any_intersects_rect?(*_args)
    raise "* ERROR:\n~Array#any_intersects_rect?~ (with an \"s\") has been removed.\n" \
          "Use ~Array#any_intersect_rect?~ (without the \"s\") instead.\n\n"
  end

  [:triangle!, :solid!, :sprite!, :label!, :line!, :border!].each do |m|
    kind = m.to_s[0..-2]
    define_method(m) do |*_args|
      raise "\n* INFO: ~Array##{m}~ isn't supported.\n" \
            "Convert the Array to a Hash and mark that instead. For example:\n\n" \
            "#+begin_src\n  # before\n  args.outputs.primitives << [0, 0, 100, 100].#{m}\n" \
            "  # after\n  args.outputs.primitives << { x: 0, y: 0, w: 100, h: 100 }.#{m}\n#+end_src\n\n" \
            "A Hash says which value is which, so a #{kind} is read the same way everywhere.\n"
    end
  end

  def value(index)
    __zub_log_once__(:array_value_deprecated, "* WARNING: ~Array#value~ is deprecated. Use ~Array#at~ instead.")
    at(index)
  end
end

class Array
  include ZUB::Primitive::ConversionCapabilities
  include ArrayDeprecated

  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_map__, :map unless method_defined?(:__original_map__)

  def self.reject_nil(a)
    a.reject_nil
  end

  def self.reject_falsey(a)
    a.reject_falsey
  end

  def reject_nil
    reject(&:nil?)
  end

  def reject_falsey
    reject { |e| !e }
  end

  def reject_false
    reject_falsey
  end

  # By index, with the length taken at the start.
  def map(&block)
    return __original_map__ unless block
    n = length
    result = Array.new(n)
    i = 0
    while i < n
      result[i] = block.call(self[i])
      i += 1
    end
    result
  end

  def reject(&block)
    return to_enum(:reject) unless block
    n = length
    result = []
    i = 0
    while i < n
      e = self[i]
      result << e unless block.call(e)
      i += 1
    end
    result
  end

  def map_with_index(*opts, &block)
    return __original_map__.with_index(*opts) unless block
    n = length
    result = Array.new(n)
    i = 0
    while i < n
      result[i] = block.call(self[i], i)
      i += 1
    end
    result
  end

  def map_2d(&block)
    result = []
    each_with_index do |row, y|
      row.each_with_index { |v, x| result << block.call(y, x, v) }
    end
    result
  end

  def product(other = self, &block)
    result = []
    if block
      last_self = self[-1]
      last_other = other[-1]
      each { |a| other.each { |b| result << block.call(a, b, last_self, last_other) } }
      result.flatten
    else
      each { |a| other.each { |b| result << [a, b] } }
      result
    end
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    Hash[self]
  end

  def any_intersect_rect?(other, tolerance = 0.1)
    any? { |e| e.intersect_rect?(other, tolerance) }
  end

  def sample
    return nil if empty?
    self[rand(length)]
  end

  def rest
    self[1..-1] || []
  end

  def +(other)
    return __original_add__(other.to_a) if other.is_a?(Enumerable)
    raise_with_caller("* ERROR:\n#{other.class} doesn't look like an Array.\n\n#{other}\n\n" \
                      "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) #{other.class}). " \
                      "Did you mean to use << instead of :+? The :<< function adds a single item, while the :+ function " \
                      "adds multiple items and expects an Array.\n\n")
  end

  def include_any?(*items)
    items.any? { |i| include?(i) }
  end

  def copy
    result = []
    each { |e| result << ((e.is_a?(Array) || e.is_a?(Hash)) ? e.dup : e) }
    result
  end

  def second
    self[1]
  end

  def third
    self[2]
  end

  def serialize
    self
  end
end
