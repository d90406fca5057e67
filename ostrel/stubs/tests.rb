module ZUB
  # The game's test runner. Not active yet: starting it finds no tests.
  unless const_defined?(:Tests)
    class Tests
      def start; end

      def running?
        false
      end
    end
  end
end
