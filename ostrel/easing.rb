# args.easing and Easing: tick-based easing. A value runs from 0 to 1 over a
# number of ticks and is then shaped by easing definitions (Symbols naming
# the functions below, or Procs).
module ZUB
  module Easing
    def self.ease(start_tick, current_tick, duration, *definitions)
      ease_extended(start_tick, current_tick, start_tick + duration,
                    initial_value(*definitions), final_value(*definitions), *definitions)
    end

    # default_before and default_after are accepted for callers that pass
    # them; the clamped progress already covers both ends.
    def self.ease_extended(start_tick, current_tick, end_tick, default_before, default_after, *definitions)
      definitions = definitions.flatten
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      y = (current_tick - start_tick).percentage_of(duration)
      # A zero duration at its own start tick is 0 / 0: the easing is over.
      y = 1.0 if y.is_a?(Float) && y.nan?
      y = y.clamp(0, 1)
      definitions.each { |definition| y = exec_definition(definition, start_tick, duration, y) }
      y
    end

    def self.ease_spline(start_tick, current_tick, duration, spline)
      ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
    end

    def self.ease_spline_extended(start_tick, current_tick, end_tick, spline)
      return spline[-1][-1] if current_tick >= end_tick
      t = (current_tick - start_tick).fdiv(end_tick - start_tick)
      # Before the start (or with a reversed range) the progress is kept in
      # [0, 1), so the first curve's start stands there instead of an
      # extrapolated value or a curve index out of range.
      t = 0.0 if !(t >= 0.0)
      return spline[-1][-1] if t >= 1.0
      s = t.fdiv(1.fdiv(spline.length))
      index = s.to_i
      parameter = s - index
      if index >= spline.length
        index = spline.length - 1
        parameter = 1.0
      end
      ZUB::Geometry.cubic_bezier(parameter, *spline[index])
    end

    def self.initial_value(*definitions)
      definitions = definitions.flatten
      exec_definition(definitions[-1] || :identity, 0, 10, 0)
    end

    def self.final_value(*definitions)
      definitions = definitions.flatten
      exec_definition(definitions[-1] || :identity, 0, 10, 1.0)
    end

    def self.exec_definition(definition, start_tick, duration, x)
      if definition.is_a?(Symbol)
        ZUB::Easing.send(definition, x).cap_min_max(0, 1)
      elsif definition.is_a?(Proc)
        definition.call(x, start_tick, duration).cap_min_max(0, 1)
      else
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
      end
    end

    def self.identity(x)
      x
    end

    def self.flip(x)
      1 - x
    end

    def self.quad(x)
      x * x
    end

    def self.cube(x)
      x * x * x
    end

    # One power higher than the name says: games are tuned to these curves.
    def self.quart(x)
      x * x * x * x * x
    end

    def self.quint(x)
      x * x * x * x * x * x
    end
  end
end

Easing = ZUB::Easing unless Object.const_defined?(:Easing)
