module ZUB
  # Runs console commands. Local variables a command defines are remembered
  # and handed to the next command, and `_` holds the last result.
  class ConsoleEvaluator
    class << self
      def locals
        @locals ||= {}
      end

      # String eval here also sees this method's own locals, so every name the
      # generated code uses starts with "__zub_" and is left out when the
      # command's locals are stored. Remembered values are read out of
      # `locals` by reference; their contents never become source text.
      def evaluate(__zub_cmd__)
        __zub_src__ = __evaluation_source__(__zub_cmd__)
        instance_eval(__zub_src__)
      end

      def __evaluation_source__(cmd)
        lines = []
        locals.keys.each do |name|
          next unless __local_name__?(name.to_s)
          lines << "#{name} = ZUB::ConsoleEvaluator.locals[:#{name}]"
        end
        lines << "ZUB::ConsoleEvaluator.locals[:args] ||= $args"
        lines << "ZUB::ConsoleEvaluator.locals[:zub] ||= $zub"
        lines << "begin"
        lines << "  _ = begin"
        lines << cmd
        lines << "  end"
        lines << "ensure"
        lines << "  ZUB::ConsoleEvaluator.__store_locals__(local_variables) { |__zub_name__| eval(__zub_name__.to_s) }"
        lines << "end"
        lines.join("\n")
      end

      def __store_locals__(names)
        names.each do |name|
          text = name.to_s
          next if text.start_with?("__zub_") || !__local_name__?(text)
          locals[name.to_sym] = yield(name)
        end
        nil
      end

      def __local_name__?(name)
        return false if name.empty?
        first = name.getbyte(0)
        return false unless (first >= 97 && first <= 122) || first == 95
        name.each_byte do |b|
          ok = (b >= 65 && b <= 90) || (b >= 97 && b <= 122) || b == 95 || (b >= 48 && b <= 57)
          return false unless ok
        end
        true
      end

      def args
        $args
      end

      def zub
        $zub
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      # The manual's commands at the prompt are Kernel's: it lists, searches
      # and exports every documented class.
      def docs
        Kernel.docs
      end

      def docs_search(words = nil, &block)
        Kernel.docs_search(words, &block)
      end

      def search(words = nil, &block)
        docs_search(words, &block)
      end

      def export_docs!(opts = {})
        Kernel.export_docs!(opts)
      end

      def autocomplete_methods
        [:args, :zub, :state, :wizards, :locals, :docs, :docs_search, :search, :export_docs!] + locals.keys
      end
    end
  end
end
