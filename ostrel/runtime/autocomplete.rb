module ZUB
  class Runtime
    # Name suggestions for a cursor position in a whole source text (the web
    # console's completion).
    module Autocomplete
      AUTOCOMPLETE_IGNORES = [
        "def", "end", "entity_keys_by_ref", "entity_name", "as_hash", "clear!", "created_at_elapsed", "entity_id",
        "entity_id=", "tick_count=", "global_created_at_elapsed", "load_entity_data!", "meta", "meta!", "new?",
        "old?", "__original_eq_eq__", "set!", "update_entity_keys_by_ref", "with_meta"
      ].freeze
      WORD_IGNORES = ["zub", "false", "true", "args", "suppress_mailbox", "end"].freeze

      def suggest_autocompletion(opts = {})
        parse = autocomplete_parse(opts)
        return [] unless parse
        word = parse[:word]
        return [] if word.start_with?("#")
        return __autocomplete_words__(parse[:text]) unless word.end_with?(".")
        dot = parse[:dot]
        table = __autocomplete_dot_table__(dot)
        return autocomplete_filter_methods(table) if table
        return [:x, :y, :point] if dot == "click"
        if !dot.empty? && dot.upcase[0] == dot[0] && __constant_name__?(dot) && Object.const_defined?(dot.to_sym)
          return Object.const_get(dot.to_sym).autocomplete_methods
        end
        autocomplete_filter_methods(__autocomplete_state_path__(parse[:dots]))
      end

      def autocomplete_parse(opts)
        text = opts[:text]
        file = opts[:file]
        text = read_file(file) if text.nil? && file
        text = text.to_s
        index = opts[:index].to_i
        return nil if index < 0 || index > text.length
        lines = []
        text.each_line { |line| lines << line }
        sum = 0
        sums = lines.map { |line| sum += line.length }
        at = 0
        at += 1 while at < sums.length && sums[at] < index
        return nil if at >= sums.length
        previous_sum = at == 0 ? 0 : sums[at - 1]
        offset = index - previous_sum
        cursor_line = lines[at]
        word = (offset == 0 ? cursor_line : cursor_line[0, offset]).strip
        token = word.split(" ").last
        # Nothing before the cursor but blanks: there is no token to complete.
        raise ArgumentError, "* ERROR: There is nothing to complete before the cursor." if token.nil?
        dots = token.split(".")
        ["[", "]", "(", ")"].each { |mark| dots = dots.flat_map { |piece| piece.split(mark) } }
        dots.pop while !dots.empty? && dots[-1].empty?
        { text: text, file: file, index: index, cursor_line: cursor_line,
          previous_line: at > 0 ? lines[at - 1] : nil, word: word, token: token, dots: dots, dot: dots[-1].to_s }
      end

      def autocomplete_filter_methods(keys, *ignores)
        ignored = AUTOCOMPLETE_IGNORES + ignores.flatten.map(&:to_s)
        seen = {}
        result = []
        keys.each do |key|
          name = key.to_s
          next if name.include?("\"") || name.include?(",") || name.start_with?("'") || name.start_with?("#")
          next if ignored.include?(name)
          next if __integer_text__?(name)
          next if seen[name]
          seen[name] = true
          result << name
        end
        result
      end

      def __integer_text__?(name)
        name.to_i.to_s == name
      end

      def __constant_name__?(name)
        first = name.getbyte(0)
        return false unless first >= 65 && first <= 90
        __identifier__?(name)
      end

      def __autocomplete_dot_table__(dot)
        a = args
        case dot
        when "args" then a.autocomplete_methods
        when "inputs" then a.inputs.autocomplete_methods
        when "geometry" then a.geometry.autocomplete_methods
        when "outputs" then a.outputs.autocomplete_methods
        when "layout" then a.layout.autocomplete_methods
        when "keyboard" then a.inputs.keyboard.autocomplete_methods
        when "key_down" then a.inputs.keyboard.key_down.autocomplete_methods
        when "key_up" then a.inputs.keyboard.key_up.autocomplete_methods
        when "state" then a.state.autocomplete_methods
        when "fn" then a.fn.autocomplete_methods
        when "$zub", "zub" then autocomplete_methods
        when "mouse" then a.inputs.mouse.autocomplete_methods
        end
      end

      def __autocomplete_state_path__(dots)
        first = dots.index("state")
        path = first ? dots[(first + 1)..-1].reject { |d| d == "state" } : []
        current = args.state
        path.each do |key|
          current = current.as_hash[key.to_sym] if current.respond_to?(:as_hash)
        end
        current.respond_to?(:as_hash) ? current.as_hash.keys : current.autocomplete_methods
      end

      # Every word of the text, comments left out.
      def __autocomplete_words__(text)
        kept = text.split("\n").reject { |line| line.strip.start_with?("#") }.map do |line|
          at = line.index("#")
          at ? line[0, at] : line
        end
        joined = kept.join("\n")
        ["[", "]", "(", ")", ".", "="].each { |mark| joined = joined.gsub(mark, " ") }
        joined = joined.delete(":")
        autocomplete_filter_methods(joined.split, *WORD_IGNORES)
      end
    end
  end
end
