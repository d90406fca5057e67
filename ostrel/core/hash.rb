# Hash as a primitive and a record: property access by method, primitive
# markers, rectangle helpers, merging and copying.

module ZUB
  # Filled by the geometry code; included here so Hashes answer its methods.
  module Geometry
  end
end

module HashDeprecated
  [:border, :solid, :label, :line, :sprite].each do |kind|
    define_method(kind) { __deprecated_primitive__(kind) }
  end

  # The value under the key when there is one; otherwise marks the Hash as
  # that kind of primitive, as the ! form does.
  def __deprecated_primitive__(kind)
    if key?(kind)
      if kind == :sprite
        __zub_log_once__(:consider_sprite!,
                         "* WARNING: ~Hash#sprite~ is deprecated becuase it's poorly named. Use ~Hash#sprite!~ instead.")
      end
      return self[kind]
    end
    __zub_log_once__("consider_#{kind}!".to_sym,
                     "* WARNING: ~Hash##{kind}~ is deprecated becuase it's poorly named. Use ~Hash##{kind}!~ instead.\n" \
                     "~Hash##{kind}!~ marks the Hash as a #{kind} in place:\n\n" \
                     "#+begin_src\n  args.outputs.primitives << { x: 0, y: 0, w: 100, h: 100 }.#{kind}!\n#+end_src\n")
    self[:primitive_marker] = kind
    self
  end
end

class Hash
  include ZUB::Geometry
  include HashDeprecated

  alias_method :__original_merge__, :merge unless method_defined?(:__original_merge__)
  alias_method :__original_merge__!, :merge! unless method_defined?(:__original_merge__!)

  # Every entry starts two characters in; a value's later lines line up under
  # its first one.
  def self.pretty_format(hash, char = " ")
    return "{\n}" if hash.empty?
    pad = char * 2
    entries = hash.map do |k, v|
      key_text = Hash.__pretty_text__(k)
      value_text = v.is_a?(Hash) ? Hash.pretty_format(v, char) : Hash.__pretty_text__(v)
      "#{key_text} => #{value_text.indent_lines(key_text.length + 4, char)}"
    end
    "{\n" + entries.join(",\n").split("\n", -1).map { |l| pad + l }.join("\n") + "\n}"
  end

  def self.__pretty_text__(v)
    case v
    when Symbol then ":#{v}"
    when String then "\"#{v}\""
    when nil then "nil"
    else v.to_s
    end
  end

  def primitive_marker
    m = self[:primitive_marker]
    return m unless m.nil?
    return :label unless self[:text].nil?
    return :sprite unless self[:path].nil?
    return :solid unless self[:x3].nil?
    return :line unless self[:x2].nil?
    nil
  end

  [:label, :solid, :border, :line, :sprite].each do |kind|
    define_method("to_#{kind}") do |opts = nil|
      result = merge(primitive_marker: kind)
      opts ? result.merge(opts) : result
    end

    define_method("#{kind}!") do |opts = nil|
      merge!(primitive_marker: kind)
      merge!(opts) if opts
      self
    end
  end

  def x
    v = self[:x]
    return v unless v.nil?
    v = self[:x1]
    return v unless v.nil?
    return self[:rect].x unless self[:rect].nil?
    return self[:point].x unless self[:point].nil?
    nil
  end

  def y
    v = self[:y]
    return v unless v.nil?
    v = self[:y1]
    return v unless v.nil?
    return self[:rect].y unless self[:rect].nil?
    return self[:point].y unless self[:point].nil?
    nil
  end

  def x1
    v = self[:x1]
    v.nil? ? self[:x] : v
  end

  def y1
    v = self[:y1]
    v.nil? ? self[:y] : v
  end

  def w
    v = self[:w]
    return v if v
    self[:rect] ? self[:rect].w : nil
  end

  def h
    v = self[:h]
    return v if v
    self[:rect] ? self[:rect].h : nil
  end

  # A channel from its own key, else from :rgb, then :rgba (an Array by
  # position, any other object by its method).
  [[:r, 0], [:g, 1], [:b, 2], [:a, 3]].each do |channel, index|
    define_method(channel) { __channel__(channel, index) }
  end

  def __channel__(channel, index)
    v = self[channel]
    return v unless v.nil?
    [:rgb, :rgba].each do |source_key|
      source = self[source_key]
      next if source.nil?
      c = source.is_a?(Array) ? source[index] : source.send(channel)
      return c unless c.nil?
    end
    nil
  end

  def left
    v = self[:left]
    v.nil? ? x : v
  end

  def bottom
    v = self[:bottom]
    v.nil? ? y : v
  end

  def right
    v = self[:right]
    v.nil? ? x + w : v
  end

  def top
    v = self[:top]
    v.nil? ? y + h : v
  end

  def rect
    v = self[:rect]
    v.nil? ? self : v
  end

  [:dx, :dy, :x2, :y2, :text, :size_enum, :alignment_enum, :vertical_alignment_enum, :pos, :z, :font,
   :tile_x, :tile_y, :tile_w, :tile_h, :source_x, :source_y, :source_w, :source_h,
   :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :angle, :angle_x, :angle_y,
   :blendmode_enum, :at, :path, :s, :id, :area, :hypotenuse].each do |key|
    define_method(key) { self[key] }
  end

  [:x, :dx, :y, :dy, :x2, :y2, :x3, :y3, :w, :h, :text, :size_enum, :alignment_enum, :vertical_alignment_enum,
   :pos, :z, :r, :g, :b, :a, :font, :tile_x, :tile_y, :tile_w, :tile_h, :source_x, :source_y, :source_w, :source_h,
   :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :angle, :angle_x, :angle_y,
   :blendmode_enum, :at, :path, :area, :hypotenuse].each do |key|
    define_method("#{key}=") { |value| self[key] = value }
  end

  def x1=(value)
    self[:x] = value
  end

  def y1=(value)
    self[:y] = value
  end

  def shift_rect(dx, dy)
    merge(x: (x || 0) + dx, y: (y || 0) + dy)
  end

  def rect_shift_right(dx)
    shift_rect(dx, 0)
  end

  def rect_shift_up(dy)
    shift_rect(0, dy)
  end

  def anchor_rect(x_perc, y_perc)
    merge(x: x - w * x_perc, y: y - h * y_perc)
  end

  def associate(hash = nil)
    result = to_hash.merge(hash || {})
    block_given? ? yield(result) : result
  end

  def to_hash
    self
  end

  def as_hash
    self
  end

  def serialize
    self
  end

  def merge(other, &block)
    __original_merge__(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def merge!(other, &block)
    __original_merge__!(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def copy
    result = {}
    each do |k, v|
      result[k] = (v.is_a?(Array) || v.is_a?(Hash)) ? v.copy : v
    end
    result
  end

  def into(other)
    return other.merge(self) if other.is_a?(Hash)
    super
  end

  def <<(other)
    merge!(other)
  end

  def >>(other)
    other.merge!(self)
    other
  end

  def new_entity(entity_type, &block)
    ZUB::Entity.new_entity(entity_type, self, block)
  end

  def new_entity_strict(entity_type, &block)
    ZUB::Entity.new_entity_strict(entity_type, self, block)
  end

  def pretty_format(char = " ")
    Hash.pretty_format(self, char)
  end

  [:+, :-, :*, :/].each do |op|
    define_method(op) do |*_args|
      raise NoMethodError.new("Undefined method `#{op}' for #{self}:Hash", op)
    end
  end

  # Property access by method: h.score = 3 stores :score, h.score reads it.
  # The accessors are defined on that one Hash so later calls go straight there.
  def method_missing(name, *args, &block)
    text = name.to_s
    if text.end_with?("?") || args.length > 1 || (text.end_with?("=") && args.empty?)
      return super
    end
    if text.end_with?("=")
      key = text[0..-2].to_sym
      # A frozen Hash cannot take methods; its store raises the usual error.
      return self[key] = args[0] if frozen?
      define_singleton_method(name) { |value| self[key] = value }
      return send(name, args[0])
    end
    return super unless args.empty?
    key = text.end_with?("_") ? text[0..-2].to_sym : name
    return self[key] if frozen?
    define_singleton_method(name) { self[key] }
    send(name)
  end
end
