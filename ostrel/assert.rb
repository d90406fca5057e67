module ZUB
  # The assertions a test method receives as its second parameter. Each one
  # marks the test as asserted; a failed one raises with its message.
  class Assert
    attr_accessor :assertion_performed

    def initialize
      @assertion_performed = false
    end

    def ok!
      @assertion_performed = true
      nil
    end

    def true!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was not truthy.\n#{message}" unless value
      nil
    end

    def false!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was not falsey.\n#{message}" if value
      nil
    end

    def equal!(actual, expected, message = nil)
      @assertion_performed = true
      return nil if actual == expected
      raise __comparison_text__(actual, expected, "did not equal", message)
    end

    def not_equal!(actual, expected, message = nil)
      @assertion_performed = true
      return nil unless actual == expected
      raise __comparison_text__(actual, expected, "equaled", message)
    end

    def nil!(value, message = nil)
      @assertion_performed = true
      raise "#{value} was supposed to be nil, but wasn't.\n#{message}" unless value.nil?
      nil
    end

    def __comparison_text__(actual, expected, verb, message)
      actual_string = "#{actual}#{actual.nil? ? " (nil) " : ""}".strip
      "actual:\n#{actual_string}\n\n#{verb}\n\nexpected:\n#{expected}\n#{message}"
    end
  end
end
