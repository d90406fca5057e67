module ZUB
  # The development web console. Not active yet: it answers nothing.
  unless const_defined?(:Api)
    class Api
      def tick(_args); end
    end
  end
end
