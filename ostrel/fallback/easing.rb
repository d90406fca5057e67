module ZUB
  # Tick-based easing: what the replay cursor and the controller screen's
  # fades need. Stands until the full easing module (splines, Layout's
  # neighbour) lands; defined only when nothing else defined it.
  unless const_defined?(:Easing)
    module Easing
      def self.ease(start_tick, current_tick, duration, *definitions)
        ease_extended(start_tick, current_tick, start_tick + duration,
                      initial_value(*definitions), final_value(*definitions), *definitions)
      end

      def self.ease_extended(start_tick, current_tick, end_tick, _default_before, _default_after, *definitions)
        definitions = definitions.flatten
        definitions = [:identity] if definitions.empty?
        duration = end_tick - start_tick
        y = (current_tick - start_tick).percentage_of(duration).cap_min_max(0, 1)
        definitions.each { |definition| y = exec_definition(definition, start_tick, duration, y) }
        y
      end

      def self.initial_value(*definitions)
        definitions = definitions.flatten
        exec_definition(definitions.last || :identity, 0, 10, 0)
      end

      def self.final_value(*definitions)
        definitions = definitions.flatten
        exec_definition(definitions.last || :identity, 0, 10, 1.0)
      end

      def self.exec_definition(definition, start_tick, duration, x)
        if definition.is_a?(Symbol)
          return send(definition, x).cap_min_max(0, 1)
        elsif definition.is_a?(Proc)
          return definition.call(x, start_tick, duration).cap_min_max(0, 1)
        end
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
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

      def self.quart(x)
        x * x * x * x * x
      end

      def self.quint(x)
        x * x * x * x * x * x
      end
    end
  end
end
