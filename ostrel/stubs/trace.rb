module ZUB
  # Method tracing. Not active yet: nothing is ever traced.
  unless const_defined?(:Trace)
    class Trace
      def self.untrace_classes!; end

      def self.traced_classes
        []
      end
    end
  end
end
