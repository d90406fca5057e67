module ZUB
  class Runtime
    # Name completion for the web console. Not active yet: no suggestions.
    module Autocomplete
      def suggest_autocompletion(index: 0, text: nil, file: nil)
        []
      end
    end
  end
end
