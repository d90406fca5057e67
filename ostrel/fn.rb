module ZUB
  # args.fn ($fn): arithmetic and comparisons that skip nil and refuse
  # non-finite numbers, small Array utilities, boolean folds, chained gsub and
  # the formatters behind pretty_print.
  module Fn
    class << self
      # Arithmetic ------------------------------------------------------------

      def add(*nums)
        nums = __numbers__(nums)
        return nil unless nums
        nums.inject(0) { |sum, n| sum + n }
      end

      def sub(*nums)
        nums = __numbers__(nums)
        return nil if nums.nil? || nums.empty?
        return -nums[0] if nums.length == 1
        nums[1..-1].inject(nums[0]) { |acc, n| acc - n }
      end

      def mul(*nums)
        nums = __numbers__(nums)
        return nil unless nums
        nums.inject(1) { |acc, n| acc * n }
      end

      def div(*nums)
        __divide__(nums) { |a, b| a / b }
      end

      def idiv(*nums)
        __divide__(nums) { |a, b| a.idiv(b) }
      end

      def +(*nums)
        add(*nums)
      end

      def -(*nums)
        sub(*nums)
      end

      def *(*nums)
        mul(*nums)
      end

      def /(*nums)
        div(*nums)
      end

      # Comparisons -----------------------------------------------------------

      def lt(*nums)
        __ordered__(nums) { |a, b| a < b }
      end

      def lte(*nums)
        __ordered__(nums) { |a, b| a <= b }
      end

      def gt(*nums)
        __ordered__(nums) { |a, b| a > b }
      end

      def gte(*nums)
        __ordered__(nums) { |a, b| a >= b }
      end

      def <(*nums)
        lt(*nums)
      end

      def <=(*nums)
        lte(*nums)
      end

      def >(*nums)
        gt(*nums)
      end

      def >=(*nums)
        gte(*nums)
      end

      # Arrays ----------------------------------------------------------------

      def acopy(array)
        array.dup
      end

      def aget(array, index)
        return nil if array.nil? || index.nil?
        array.at(index)
      end

      def alength(array)
        array.nil? ? nil : array.length
      end

      def amap(array, block)
        return nil if array.nil? || block.nil?
        array.map(&block).to_a
      end

      def apply(array, block)
        return nil if array.nil? || block.nil?
        block.call(*array)
      end

      def areduce(array, initial_value, block)
        aggregate = initial_value
        array.each { |e| aggregate = block.call(e, aggregate) }
        aggregate
      end

      def array_hash(*array)
        Hash[*array]
      end

      # Booleans and equality ---------------------------------------------------

      def and(*vals)
        last = true
        vals.each do |v|
          return nil unless v
          last = v
        end
        last
      end

      def or(*vals)
        vals.each { |v| return v if v }
        nil
      end

      # Only values that are neither nil nor false are compared with the next.
      def eq?(*vals)
        kept = nil
        vals.each do |v|
          return false if kept && kept != v
          kept = v
        end
        true
      end

      def ==(*vals)
        eq?(*vals)
      end

      def eq_any?(o, *list)
        list.each { |e| return true if o == e }
        false
      end

      # Text ------------------------------------------------------------------

      def gsub(string, *pairs)
        return gsub(string, *pairs.flatten) if pairs.any? { |p| p.is_a?(Array) }
        result = string
        i = 0
        while i + 1 < pairs.length
          result = result.gsub(pairs[i], pairs[i + 1])
          i += 2
        end
        result
      end

      # Compact formatter -----------------------------------------------------

      def pretty_format(o)
        h = __hash_of__(o)
        text = if h
                 pretty_format_hash(h, [])
               elsif o.is_a?(Array)
                 pretty_format_array(o, [])
               else
                 "#{o}"
               end
        "\n" + text.strip
      end

      def pretty_print(o)
        puts pretty_format(o)
      end

      def pretty_format_hash(o, indentation_stack)
        text = "{"
        indentation_stack.push(1)
        last = o.length - 1
        o.each_with_index do |(k, v), i|
          text << " " * __indentation__(indentation_stack) if i > 0
          key_text = k.is_a?(Symbol) ? ":#{k}" : k.to_s
          text << key_text << " "
          nested = __hash_of__(v)
          if v.is_a?(String)
            text << "\"#{v}\""
          elsif v.is_a?(Symbol)
            text << ":#{v}"
          elsif nested || v.is_a?(Array)
            indentation_stack.push(key_text.length + 1)
            text << (nested ? pretty_format_hash(nested, indentation_stack) : pretty_format_array(v, indentation_stack))
            indentation_stack.pop
          else
            text << v.to_s
          end
          text << "\n" if i < last
        end
        text << "}"
        indentation_stack.pop
        text
      end

      def pretty_format_array(o, indentation_stack)
        text = "["
        indentation_stack.push(1)
        last = o.length - 1
        o.each_with_index do |e, i|
          text << (e.is_a?(Hash) ? pretty_format_hash(e, indentation_stack) : e.to_s)
          text << "\n" + " " * __indentation__(indentation_stack) if i < last
        end
        text << "]"
        indentation_stack.pop
        text
      end

      # Outline formatter -----------------------------------------------------

      def pretty_format_verbose(o)
        __org_s__(__object_to_org__(o))
      end

      def pretty_print_verbose(o)
        puts pretty_format_verbose(o)
        puts o.to_s
        o
      end

      def __object_to_org__(o, opts = {})
        level = opts[:level] || 0
        path = opts[:path] || [:self]
        path_s = opts[:path_s] || "self"
        entity = __entity__?(o)
        if entity || o.is_a?(Hash)
          h = entity ? __hash_of__(o) : o
          contents = h.map do |k, v|
            child_path = path + [k]
            child_path_s = entity ? "#{path_s}.#{k}" : "#{path_s}[#{k.inspect}]"
            {
              level: level + 1, path: child_path, path_s: child_path_s, type: :kvp, key: k,
              contents: __object_to_org__(v, level: level + 2, path: child_path, path_s: child_path_s, inside: true)
            }
          end
          return { path: path, path_s: path_s, level: level, type: entity ? :entity : :hash,
                   length: h.length, contents: contents }
        end
        if o.is_a?(Array)
          contents = []
          o.each_with_index do |e, i|
            child_path = path + [i]
            child_path_s = "#{path_s}[#{i}]"
            contents << {
              level: level + 1, path: child_path, path_s: child_path_s, type: :array_entry, index: i,
              contents: __object_to_org__(e, level: level + 2, path: child_path, path_s: child_path_s, inside: true)
            }
          end
          return { path: path, path_s: path_s, level: level, type: :array, length: o.length, contents: contents }
        end
        if o.class.name.to_s.start_with?("ZUB::") && o.respond_to?(:serialize)
          serialized = o.serialize
          return __object_to_org__(serialized, opts) unless serialized.equal?(o)
        end
        return o.to_s if opts[:inside]
        { path: path, path_s: path_s, level: level, type: :string, contents: o.to_s }
      end

      def __org_s__(org, aggregate = "")
        stars = "*" * (org[:level] + 1) + " "
        spaces = " " * (org[:level] + 1) + " "
        lines = []
        case org[:type]
        when :kvp, :array_entry
          nested = org[:contents]
          heading = org[:type] == :kvp ? org[:key].to_s : "[#{org[:index]}]"
          lines << stars + heading
          lines << spaces + ":PROPERTIES:"
          lines << spaces + ":path: " + org[:path_s]
          lines << spaces + ":key: " + org[:key].to_s if org[:type] == :kvp
          lines << spaces + ":value: " + (nested.is_a?(Hash) ? nested[:type].to_s : nested.to_s)
          lines << spaces + ":END:"
          aggregate << lines.join("\n") << "\n"
          __org_s__(nested, aggregate) if nested.is_a?(Hash)
        when :string
          aggregate << stars + org[:contents].to_s << "\n"
        when :array, :hash, :entity
          title = { array: "Array", hash: "Hash", entity: "Entity" }[org[:type]]
          lines << stars + "#{title} (#{org[:path_s]})"
          lines << spaces + ":PROPERTIES:"
          lines << spaces + ":path: " + org[:path_s]
          lines << spaces + ":length: " + org[:length].to_s
          lines << spaces + ":END:"
          aggregate << lines.join("\n") << "\n"
          org[:contents].each { |child| __org_s__(child, aggregate) }
        else
          raise "#{org} not recognized."
        end
        aggregate
      end

      # Helpers -----------------------------------------------------------------

      def __bad_number__?(n)
        n.is_a?(Float) && (n.nan? || n.infinite?)
      end

      # The arguments without nil and false, flattened when any is an Array;
      # nil when one is NaN or infinite.
      def __numbers__(nums)
        nums = nums.flatten if nums.any? { |n| n.is_a?(Array) }
        result = []
        nums.each do |n|
          next unless n
          return nil if __bad_number__?(n)
          result << n
        end
        result
      end

      def __divide__(nums)
        nums = __numbers__(nums)
        return nil if nums.nil?
        return 1 if nums.empty?
        if nums.length == 1
          return nil if nums[0] == 0
          return yield(1, nums[0])
        end
        acc = nums[0]
        nums[1..-1].each do |n|
          return nil if n == 0
          acc = yield(acc, n)
        end
        acc
      end

      def __ordered__(nums)
        nums = __numbers__(nums)
        return nil if nums.nil? || nums.empty?
        i = 1
        while i < nums.length
          return nil unless yield(nums[i - 1], nums[i])
          i += 1
        end
        nums[-1]
      end

      def __indentation__(stack)
        total = 0
        stack.each { |w| total += w }
        total
      end

      def __entity__?(o)
        return true if ZUB.const_defined?(:OpenEntity) && o.is_a?(ZUB::OpenEntity)
        ZUB.const_defined?(:StrictEntity) && o.is_a?(ZUB::StrictEntity)
      end

      # The Hash behind a Hash or an entity, else nil.
      def __hash_of__(o)
        return o if o.is_a?(Hash)
        return nil unless __entity__?(o)
        return o.__entity_hash__ if o.respond_to?(:__entity_hash__)
        h = o.as_hash
        h = o.to_hash unless h.is_a?(Hash)
        h.is_a?(Hash) ? h : nil
      end
    end
  end
end
