# Numbers: ticks and time, clamping, arithmetic words, easing, layout and
# screen-edge helpers.

module NumericDeprecated
  def perc_to_zero(*_args)
    raise "* ERROR:\n~Numeric#perc_to_zero~ has been removed. Use ~Numeric#ease~ with the ~:flip~ definition instead:\n" \
          "  start_at.ease(duration, :flip)\n\n"
  end

  def perc_to_one(*_args)
    raise "* ERROR:\n~Numeric#perc_to_one~ has been removed. Use ~Numeric#ease~ instead:\n  start_at.ease(duration)\n\n"
  end

  def pos?
    raise "* ERROR:\n~Numeric#pos?~ has been removed. Use ~Numeric#positive?~ instead.\n\n"
  end

  def neg?
    raise "* ERROR:\n~Numeric#neg?~ has been removed. Use ~Numeric#negative?~ instead.\n\n"
  end
end

class Numeric
  include ValueType
  include NumericDeprecated

  alias_method :gt, :> unless method_defined?(:gt)
  alias_method :gte, :>= unless method_defined?(:gte)
  alias_method :lt, :< unless method_defined?(:lt)
  alias_method :lte, :<= unless method_defined?(:lte)

  def seconds
    self * 60
  end

  def half
    self / 2.0
  end

  def third
    self / 3.0
  end

  def quarter
    self / 4.0
  end

  def to_byte
    clamp(0, 255).to_i
  end

  # A Range gives both bounds; one that leaves its end out has no value to
  # clamp to, so, as in Ruby, only an endless one (1...) may exclude it.
  def clamp(min = nil, max = nil)
    if min.is_a?(Range) && max.nil?
      raise ArgumentError, "cannot clamp with an exclusive range" if min.exclude_end? && !min.end.nil?
      min, max = min.begin, min.end
    end
    return min if min && self < min
    return max if max && self > max
    self
  end

  def self.clamp(n, min, max)
    n.clamp(min, max)
  end

  def clamp_wrap(min, max)
    min, max = max, min if min > max
    min + ((self - min) % (max - min + 1))
  end

  def cap(i)
    self > i ? i : self
  end

  def cap_min_max(min, max)
    clamp(min, max)
  end

  def lesser(other)
    other < self ? other : self
  end

  def greater(other)
    other > self ? other : self
  end

  def mid?(l, r)
    lo, hi = l < r ? [l, r] : [r, l]
    self >= lo && self <= hi
  end

  def elapsed_time(tick_count_override = nil)
    (tick_count_override || Kernel.tick_count) - self
  end

  def elapsed_time_percent(duration)
    elapsed_time.percentage_of(duration)
  end

  def percentage_of(n)
    (self / n.to_f).clamp(0, 1)
  end

  def new?
    elapsed_time == 0
  end

  def elapsed?(offset = 0, tick_count_override = Kernel.tick_count)
    self + offset < tick_count_override
  end

  def frame_index(*opts)
    if opts.length == 1 && opts[0].is_a?(Hash)
      h = opts[0]
      count = h[:count]
      hold_for = h[:hold_for]
      repeat = h[:repeat]
      tick_count_override = h[:tick_count_override]
    else
      count, hold_for, repeat, tick_count_override = opts
    end
    begin
      t = tick_count_override || Kernel.tick_count
      return nil if Kernel.tick_count < self
      return nil if !repeat && self + hold_for * count <= t
      ((t - self).idiv(hold_for)) % count
    rescue StandardError => e
      raise "* ERROR:\n#{opts}\n#{e}\n"
    end
  end

  def zero?
    self == 0
  end

  def zero
    0
  end

  def one
    1
  end

  def two
    2
  end

  def five
    5
  end

  def ten
    10
  end

  def shift_right(i)
    self + i
  end

  def shift_up(i)
    self + i
  end

  def shift_left(i)
    self - i
  rescue StandardError => e
    raise_immediately(e, :shift_left, i)
  end

  def shift_down(i)
    self - i
  rescue StandardError => e
    raise_immediately(e, :shift_down, i)
  end

  def randomize(*definitions)
    result = self
    result = result.rand_sign if definitions.include?(:sign)
    if definitions.include?(:ratio)
      result = rand * result
    elsif definitions.include?(:int)
      result = rand(result)
    end
    result
  end

  def rand_sign
    rand > 0.5 ? -self : self
  end

  def rand_ratio
    self * rand
  end

  def remainder_of_divide(n)
    self % n
  end

  def mod(n)
    self % n
  end

  def mod_zero?(*ns)
    ns.any? { |n| self % n == 0 }
  end

  def zmod?(n)
    self % n == 0
  end

  def multiply(n)
    self * n
  end

  def mult(n)
    self * n
  end

  def fmult(n)
    self * n.to_f
  end

  def imult(n)
    (self * n).to_i
  end

  def fdiv(n)
    self / n.to_f
  end

  def idiv(n)
    (self / n.to_f).to_i
  end

  def add(i)
    self + i
  end

  def plus(i)
    self + i
  end

  def subtract(i)
    self - i
  end

  def minus(i)
    self - i
  end

  def towards(target, magnitude)
    return self if self == target
    delta = target - self
    return target if delta.abs < magnitude
    delta > 0 ? self + magnitude : self - magnitude
  end

  def map_with_ys(ys, &block)
    list = ys.is_a?(Numeric) ? (0...ys.to_i).to_a : ys.to_a
    results = []
    to_i.times do |x|
      list.each { |y| results << block.call(x, y) }
    end
    results
  end

  def numbers
    (0..self).to_a
  end

  def combinations(other)
    numbers.product(other.numbers)
  end

  def map
    raise "* ERROR:\nA block is required for Numeric#map.\n\n" unless block_given?
    results = []
    to_i.times { |i| results << yield(i) }
    results
  end

  def each
    raise "* ERROR:\nA block is required for Numeric#each.\n\n" unless block_given?
    to_i.times { |i| yield i }
    self
  end

  # The index doubles as the element, so |i| and |e, i| blocks both work.
  def each_with_index
    raise "* ERROR:\nA block is required for Numeric#each_with_index.\n\n" unless block_given?
    to_i.times { |i| yield i, i }
    self
  end

  def times_with_index
    raise "* ERROR:\nA block is required for Numeric#times_with_index.\n\n" unless block_given?
    to_i.times { |i| yield i, i }
    self
  end

  def map_with_index
    raise "* ERROR:\nA block is required for Numeric#map.\n\n" unless block_given?
    results = []
    to_i.times { |i| results << yield(i, i) }
    results
  end

  def ease(duration, *definitions)
    ZUB::Easing.ease(self, Kernel.tick_count, duration, *definitions)
  end

  def global_ease(duration, *definitions)
    ZUB::Easing.ease(self, Kernel.global_tick_count, duration, *definitions)
  end

  def ease_extended(tick_count_override, duration, default_before, default_after, *definitions)
    ZUB::Easing.ease_extended(self, tick_count_override, self + duration, default_before, default_after, *definitions)
  end

  def ease_spline_extended(tick_count_override, duration, spline)
    ZUB::Easing.ease_spline_extended(self, tick_count_override, self + duration, spline)
  end

  def ease_spline(duration, spline)
    ZUB::Easing.ease_spline(self, Kernel.tick_count, duration, spline)
  end

  def global_ease_spline(duration, spline)
    ZUB::Easing.ease_spline(self, Kernel.global_tick_count, duration, spline)
  end

  def to_radians
    self * Math::PI / 180
  end

  def to_degrees
    self / (Math::PI / 180)
  end

  def to_vector(max = 1)
    { x: vector_x(max), y: vector_y(max) }
  end

  def vector_x(max = 1)
    max * Math.cos(to_radians)
  end

  def vector_y(max = 1)
    max * Math.sin(to_radians)
  end

  def x_vector(max = 1)
    vector_x(max)
  end

  def y_vector(max = 1)
    vector_y(max)
  end

  def vector(max = 1)
    __zub_log_once__(:numeric_vector_deprecated,
                     "* WARNING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~, which returns a Hash with ~x~ and ~y~.")
    [vector_x(max), vector_y(max)]
  end

  def to_square(x, y, anchor_x = 0.5, anchor_y = nil)
    ZUB::Geometry.to_square(self, x, y, anchor_x, anchor_y)
  end

  def to_layout_row(opts = {})
    $layout.rect({ col: 0 }.merge(opts).merge(row: self)).y
  end

  def to_layout_col(opts = {})
    $layout.rect({ row: 0 }.merge(opts).merge(col: self)).x
  end

  def to_layout_w
    $layout.rect(row: 0, col: 0, w: self, h: 0).w
  end

  def to_layout_h
    $layout.rect(row: 0, col: 0, w: 0, h: self).h
  end

  def to_layout_row_from_bottom(opts = {})
    $layout.rect({ col: 0 }.merge(opts).merge(row_from_bottom: self)).y
  end

  def to_layout_col_from_right(opts = {})
    $layout.rect({ row: 0 }.merge(opts).merge(col_from_right: self)).x
  end

  # An edge of the running game's grid, or the default while there is no
  # grid that can answer.
  def self.__grid_edge__(edge, default)
    z = $zub
    return default unless z && z.respond_to?(:args)
    a = z.args
    g = a && a.respond_to?(:grid) ? a.grid : nil
    v = g && g.respond_to?(edge) ? g.send(edge) : nil
    v.is_a?(Numeric) ? v : default
  end

  def self.from_top(n)
    __grid_edge__(:top, 720) - n
  end

  def self.from_right(n)
    __grid_edge__(:right, 1280) - n
  end

  def self.from_left(n)
    __grid_edge__(:left, 0) + n
  end

  def self.from_bottom(n)
    __grid_edge__(:bottom, 0) + n
  end

  def from_top
    Numeric.from_top(self)
  end

  def from_right
    Numeric.from_right(self)
  end

  def from_left
    Numeric.from_left(self)
  end

  def from_bottom
    Numeric.from_bottom(self)
  end

  def serialize
    self
  end
end

# What Integer and Float answer alike. Float has no tan of its own.
module NumericRealHelpers
  def sign
    self > 0 ? 1 : (self < 0 ? -1 : 0)
  end

  def sin
    Math.sin(to_radians)
  end

  def cos
    Math.cos(to_radians)
  end

  def sin_d
    Math.sin(to_radians)
  end

  def cos_d
    Math.cos(to_radians)
  end

  def tan_d
    Math.tan(to_radians)
  end

  def sin_r
    Math.sin(self)
  end

  def cos_r
    Math.cos(self)
  end

  def tan_r
    Math.tan(self)
  end

  def to_sf
    format("%.2f", self)
  end

  def ifloor(n)
    idiv(n.to_i) * n.to_i
  end
end

# Integer#round, #floor, #ceil and #truncate, with Ruby's negative counts of
# digits, are the engine's (engine/ruby/integer_rounding.cpp).
class Integer
  include ValueType
  include NumericRealHelpers

  def even?
    self % 2 == 0
  end

  def odd?
    !even?
  end

  def pos?
    sign > 0
  end

  def neg?
    sign < 0
  end

  def tan
    Math.tan(to_radians)
  end

  def nan?
    false
  end

  def center(other)
    (self - other).abs / 2.0
  end
end

class Float
  include ValueType
  include NumericRealHelpers

  def replace_infinity(scalar)
    return self if !scalar || finite?
    self < 0 ? -scalar : scalar
  end

  def serialize
    self
  end
end
