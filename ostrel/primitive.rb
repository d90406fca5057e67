# Array primitives: the first time an Array is used as a primitive of some
# kind, the modules of that kind are included into its singleton class, and
# from then on x, path, r and the rest read and write fixed positions of it.
#
# The engine defines the marking methods (mark_as_common!, mark_as_primitive!
# and mark_as_point! .. mark_as_triangle!), each kind's primitive_marker
# (:pending for Common, :solid, :border, :line, :label, :sprite, :triangle)
# and the readers of plain positions (Point's x, y, w, h; Line's x1, y1, x2,
# y2; Sprite's path .. blendmode_enum; Label's text, font,
# vertical_alignment_enum; every kind's blendmode_enum) natively
# (engine/ruby/array_primitive.cpp): Arrays marked the same way share one
# class chain, and drawing reads those positions without a call.

module ZUB
  module Primitive
    # What a primitive of this kind must answer, from the help when it is
    # loaded.
    def self.contract(name)
      return "" unless ZUB.const_defined?(:Help) && ZUB::Help.respond_to?(:primitive_contract)
      ZUB::Help.primitive_contract(name)
    end

    # The error text for an object whose primitive_marker names no kind.
    def self.unknown_marker_text(o)
      "* ERROR:\n#{o}\n\nI don't know how to use the above #{o.class} with SDL's FFI. Please\n" \
        "add a method on the object called ~primitive_marker~ that\n" \
        "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
        "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n\n"
    end

    # Marks the kinds whose primitive_marker says what to draw.
    module Determined
    end

    module Common
      # The Hash form merged with the given Hashes, marked as this kind again.
      def merge(*hashes)
        result = to_hash
        hashes.each { |h| result = result.merge(h) }
        kind = primitive_marker
        if [:solid, :sprite, :label, :line, :border].include?(kind)
          result.__send__("#{kind}!")
        else
          result
        end
      end
    end

    module Point
      include ZUB::Geometry

      # x (0), y (1), and w (2) and h (3), each 0 when nil or false, are
      # the engine's readers.

      def x=(value)
        self[0] = value
      end

      def y=(value)
        self[1] = value
      end

      def z
        0
      end

      def z=(_value); end

      def w=(value)
        self[2] = value
      end

      def h=(value)
        self[3] = value
      end

      def left
        x
      end

      def bottom
        y
      end

      # A kind that says what it draws has its own Hash form.
      def to_hash
        return super if is_a?(Determined)
        { x: x, y: y, z: 0, w: 0, h: 0, primitive_marker: :point }
      end

      def associate(hash = nil)
        result = to_hash
        hash ? result.merge(hash) : result
      end
    end

    module Rect
      def width
        w
      end

      def height
        h
      end

      def right
        x + w
      end

      def top
        y + h
      end

      def x2
        right
      end

      def y2
        top
      end

      def rect
        self
      end

      def to_hash
        return super if is_a?(Determined)
        { x: x, y: y, w: w, h: h, primitive_marker: :rect }
      end

      def rect_shift_right(value)
        [x + value, y, w, h].concat(self[4..-1] || [])
      end

      def rect_shift_left(value)
        rect_shift_right(-value)
      end

      def rect_shift_up(value)
        [x, y + value, w, h].concat(self[4..-1] || [])
      end

      def rect_shift_down(value)
        rect_shift_up(-value)
      end

      def rect_shift(right, up = nil)
        right, up = right[0], right[1] if right.is_a?(Array)
        [x + right, y + up, w, h].concat(self[4..-1] || [])
      end

      def shift_rect(*args)
        rect_shift(*args)
      end

      def center_inside_rect(*other)
        o = other.length == 1 ? other[0] : other
        ox, oy, ow, oh = o.is_a?(Array) ? [o[0], o[1], o[2], o[3]] : [o.x, o.y, o.w, o.h]
        [x + ox + ow.fdiv(2) - w.fdiv(2), y + oy + oh.fdiv(2) - h.fdiv(2), w, h].concat(self[4..-1] || [])
      end

      [[:w_half, "w"], [:width_half, "w"], [:h_half, "h"], [:height_half, "h"]].each do |name, advice|
        define_method(name) do
          raise "rect.#{name} has been deprecated. Use rect.#{advice}.half instead."
        end
      end
    end

    # r, g, b, a of solids, borders and lines at 4 to 7; an Array that holds a
    # path at 4 reads as opaque black.
    module Color
      def looks_like_a_sprite?
        self[4].is_a?(String)
      end

      [[:r, 4, 0], [:g, 5, 0], [:b, 6, 0], [:a, 7, 255]].each do |name, index, sprite_value|
        define_method(name) { looks_like_a_sprite? ? sprite_value : self[index] }
        define_method("#{name}=") { |value| self[index] = value }
      end
    end

    module Solid
      include Determined
    end

    module Border
      include Determined
    end

    # Solids and borders hold the same fields and differ only in their marker
    # (blendmode_enum, at 8, is the engine's reader).
    [Solid, Border].each do |kind|
      kind.module_eval do
        def blendmode_enum=(value)
          self[8] = value
        end

        def to_hash
          { x: x, y: y, z: z, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum,
            primitive_marker: primitive_marker }
        end
      end
    end

    module Line
      include Determined

      # The readers are the engine's.
      [[:x1, 0], [:y1, 1], [:x2, 2], [:y2, 3], [:blendmode_enum, 8]].each do |name, index|
        define_method("#{name}=") { |value| self[index] = value }
      end

      def w
        nil
      end

      def h
        nil
      end

      def to_hash
        { x: x, y: y, x2: x2, y2: y2, z: z, r: r, g: g, b: b, a: a, primitive_marker: :line,
          blendmode_enum: blendmode_enum }
      end
    end

    module Label
      include Determined

      SIZE_ERROR = "* ERROR:\nIt doesn't look like this label is structured in such a way that allows for text_size.\n\n".freeze

      # Labels of 4, 5 or at least 8 elements carry size and alignment at 3
      # and 4; shorter colour-only forms put r, g, b, a there instead.
      def __label_sized__?
        n = length
        n == 4 || n == 5 || n >= 8
      end

      # text (2), font (9), vertical_alignment_enum (10) and blendmode_enum
      # (11) are the engine's readers.

      def text=(value)
        self[2] = value
      end

      [[:size_enum, 3], [:alignment_enum, 4]].each do |name, index|
        define_method(name) { __label_sized__? ? self[index] : 0 }
        define_method("#{name}=") do |value|
          raise SIZE_ERROR unless __label_sized__?
          self[index] = value
        end
      end

      [[:r, 5, 3], [:g, 6, 4], [:b, 7, 5], [:a, 8, 6]].each do |name, sized, plain|
        define_method(name) { self[__label_sized__? ? sized : plain] }
        define_method("#{name}=") { |value| self[__label_sized__? ? sized : plain] = value }
      end

      [[:font, 9], [:vertical_alignment_enum, 10], [:blendmode_enum, 11]].each do |name, index|
        define_method("#{name}=") { |value| self[index] = value }
      end

      def to_hash
        { x: x, y: y, z: z, text: text, size_enum: size_enum, alignment_enum: alignment_enum, r: r, g: g, b: b,
          a: a, font: font, vertical_alignment_enum: vertical_alignment_enum, primitive_marker: :label,
          blendmode_enum: blendmode_enum }
      end
    end

    module Sprite
      include Determined

      # The readers are the engine's.
      [[:path, 4], [:angle, 5], [:a, 6], [:r, 7], [:g, 8], [:b, 9], [:tile_x, 10], [:tile_y, 11],
       [:tile_w, 12], [:tile_h, 13], [:flip_horizontally, 14], [:flip_vertically, 15], [:angle_anchor_x, 16],
       [:angle_anchor_y, 17], [:source_x, 18], [:source_y, 19], [:source_w, 20], [:source_h, 21],
       [:blendmode_enum, 22]].each do |name, index|
        define_method("#{name}=") { |value| self[index] = value }
      end

      def angle_x
        0
      end

      def angle_x=(_value); end

      def angle_y
        0
      end

      def angle_y=(_value); end

      def to_hash
        { x: x, y: y, w: w, h: h, z: z, path: path, angle: angle, a: a, r: r, g: g, b: b, tile_x: tile_x,
          tile_y: tile_y, tile_w: tile_w, tile_h: tile_h, flip_horizontally: flip_horizontally,
          flip_vertically: flip_vertically, angle_anchor_x: angle_anchor_x, angle_anchor_y: angle_anchor_y,
          source_x: source_x, source_y: source_y, source_w: source_w, source_h: source_h,
          primitive_marker: :sprite, blendmode_enum: blendmode_enum, angle_x: angle_x, angle_y: angle_y }
      end
    end

    # Triangles are drawn from Hashes only.
    module Triangle
      include Determined

      def self.unsupported(name)
        "* ERROR: ~Array##{name}~ is not supported, use a ~Hash~.\n" \
        "~Arrays~ do not support the ability to be interacted with as if it were a triangle. Use a ~Hash~ instead.\n\n" \
        "#+begin_src\n" \
        "  # a solid triangle\n" \
        "  args.outputs.solids << { x: 0, y: 0, x2: 80, y2: 0, x3: 40, y3: 80, r: 255, g: 0, b: 0 }\n" \
        "  # a textured triangle\n" \
        "  args.outputs.sprites << { x: 0, y: 0, x2: 80, y2: 0, x3: 40, y3: 80,\n" \
        "                            path: \"sprites/square.png\",\n" \
        "                            source_x: 0, source_y: 0, source_x2: 80, source_y2: 0,\n" \
        "                            source_x3: 40, source_y3: 80 }\n" \
        "#+end_src\n"
      end

      [:x, :y, :x1, :y1, :x2, :y2, :x3, :y3, :r, :g, :b, :a, :path, :blendmode_enum, :source_x, :source_y,
       :source_x2, :source_y2, :source_x3, :source_y3].each do |name|
        define_method(name) { raise Triangle.unsupported(name) }
        define_method("#{name}=") { |_value| raise Triangle.unsupported("#{name}=") }
      end

      def to_hash
        raise Triangle.unsupported(:to_hash)
      end
    end

    # What every Array answers: the lazy accessors that mark an Array on
    # first use, the kind conversions and the outputs helpers.
    module ConversionCapabilities
      # Reported once per calling line in a development build, when an Array
      # first becomes a primitive (the engine's mark_as_common! asks).
      def __zub_warn_array_primitive__
        lines = caller
        first = lines[0]
        $warn_array_primitives_caller_lookup ||= {}
        return nil if $warn_array_primitives_caller_lookup[first]
        $warn_array_primitives_caller_lookup[first] = true
        puts "* ARRAY PRIMITIVE DETECTED AT:\n" + lines.join("\n")
        nil
      end

      # Marks the Array and sends the message again, so the accessor of the
      # kind answers it.
      def __zub_primitive_lazy__(name, mark_method, args, block)
        begin
          __send__(mark_method)
        rescue FrozenError
          raise "* ERROR:\nThe primitive function ~#{name}~ was invoked on array #{self}, which\n" \
                "required the invocation of ~#{mark_method}~ (this function dynamically\n" \
                "adds the ~#{name}~ helper function). This invocation failed because\n" \
                "the array is frozen (~Array#freeze~ was invoked on it).\n\n" \
                "Either invoke ~#{mark_method}~ on the array before freezing it, or use a ~Hash~\n" \
                "instead of an ~Array~ to describe the primitive.\n\n"
        end
        # method, not singleton_class.instance_method: asking for the
        # singleton class would give this Array one of its own.
        owner = begin
                  method(name).owner
                rescue StandardError
                  nil
                end
        # Still only this lazy accessor: the kind has no such method.
        if owner.nil? || owner == ConversionCapabilities
          raise NoMethodError.new("undefined method '#{name}' for #{self}", name)
        end
        __send__(name, *args, &block)
      end

      LAZY_ACCESSORS = {
        mark_as_point!: [:x, :x=, :y, :y=, :z, :z=, :left, :bottom, :angle_given_point, :angle_to, :angle_from],
        mark_as_rect!: [:w, :w=, :h, :h=, :width, :height, :right, :top, :rect, :inside_rect?, :intersects_rect?,
                        :intersect_rect?, :scale_rect, :scale_rect_extended, :center_inside_rect, :anchor_rect,
                        :shift_rect, :rect_shift, :rect_shift_right, :rect_shift_left, :rect_shift_up,
                        :rect_shift_down, :w_half, :width_half, :h_half, :height_half],
        mark_as_line!: [:x1, :x1=, :y1, :y1=, :x2, :y2],
        mark_as_triangle!: [:x3, :x3=, :y3, :y3=, :source_x2, :source_x2=, :source_y2, :source_y2=,
                            :source_x3, :source_x3=, :source_y3, :source_y3=],
        mark_as_sprite!: [:path, :path=, :angle, :angle=, :angle_x, :angle_x=, :angle_y, :angle_y=],
        mark_as_label!: [:text, :text=]
      }.freeze

      LAZY_ACCESSORS.each do |mark_method, accessors|
        accessors.each do |name|
          define_method(name) do |*args, &block|
            __zub_primitive_lazy__(name, mark_method, args, block)
          end
        end
      end

      [[:point, :mark_as_point!], [:solid, :mark_as_solid!], [:sprite, :mark_as_sprite!],
       [:label, :mark_as_label!], [:line, :mark_as_line!], [:border, :mark_as_border!]].each do |kind, mark_method|
        define_method(kind) do
          __send__(mark_method)
          self
        end
      end

      def __zub_ambiguous__(name)
        kinds = [:solid, :label, :sprite, :line, :border]
        kinds += [:rect, :point] if name == :to_hash
        raise "* ERROR:\nThe invocation of :#{name} is ambiguous on #{self} #{better_class_hierarchy_information}.\n\n" \
              "You need first tell me what kind of primitive you're trying to create:\n\n" +
              kinds.map { |k| "self.#{k}.#{name}\n" }.join + "\n"
      end

      def a
        __zub_ambiguous__(:a)
      end

      def a=(_value)
        __zub_ambiguous__(:a=)
      end

      def to_hash
        __zub_ambiguous__(:to_hash)
      end

      def associate(_hash = nil)
        __zub_ambiguous__(:associate)
      end

      [[:sprites, :mark_as_sprite!, :sprite], [:solids, :mark_as_solid!, :solid],
       [:labels, :mark_as_label!, :label], [:borders, :mark_as_border!, :border],
       [:lines, :mark_as_line!, :line]].each do |name, mark_method, kind|
        define_method(name) do
          copy = dup
          clear
          outputs_add_dwim(copy, mark_method, kind)
        end
      end

      def __zub_primitive_resolved__?(o)
        return true if o.is_a?(Hash) || o.is_a?(ZUB::OpenEntity) || o.is_a?(Struct)
        return true if o.respond_to?(:draw_override)
        m = o.primitive_marker
        !m.nil? && m != :pending
      end

      def outputs_mark!(o, mark_method, primitive_name)
        return o if __zub_primitive_resolved__?(o)
        o.__send__(mark_method)
        raise "Primitive conversion failed.\n" unless o.primitive_marker == primitive_name
        o
      end

      def outputs_add_dwim(os, mark_method, primitive_name)
        __zub_outputs_add_dwim__(os, mark_method, primitive_name)
      rescue Exception => e
        raise e if e.message.start_with?("* ERROR:\nArray##{primitive_name}s\n")
        raise e.exception("* ERROR:\nArray##{primitive_name}s\n" \
                          "Failed to convert #{os.better_class_hierarchy_information} to a primitive.\n\n" \
                          "A primitive must respond to :primitive_marker, and then subsequently\n" \
                          "respond to  ALL the methods required for that specific marker:\n\n" \
                          "#{Primitive.contract(primitive_name)}\n\n#{e}\n")
      end

      def __zub_outputs_add_dwim__(os, mark_method, primitive_name)
        return self if os.nil? || os.is_a?(ValueType)
        if os.is_a?(Array)
          return self if os.empty?
        elsif !os.is_a?(Hash) && !os.is_a?(Struct) && os.is_a?(Enumerable)
          os = os.to_a
          return self if os.empty?
        end
        if __zub_primitive_resolved__?(os)
          push(os)
        elsif os.is_a?(Enumerable)
          if os.all? { |o| o.primitive_marker }
            os.each { |o| outputs_mark!(o, mark_method, primitive_name) }
            concat(os)
          elsif os.any? { |o| o.is_a?(ValueType) } ||
                (os[1].is_a?(Array) && os[1].length == 3 && os[1].all? { |c| c.is_a?(Numeric) })
            outputs_mark!(os, mark_method, primitive_name)
            push(os)
          else
            os.each { |o| outputs_add_dwim(o, mark_method, primitive_name) }
          end
        else
          push(os)
        end
        self
      end

      # The check of the mixed collections (primitives, debug, reserved): an
      # Array there must say what it is.
      def mark_assert!
        marker = primitive_marker
        return nil if marker && marker != :pending
        console = $zub && $zub.respond_to?(:console) ? $zub.console : nil
        if console && console.respond_to?(:set_command)
          console.set_command("$zub.grep_source [\"primitives <<\", \"mark the Array: .solid, .sprite, .label, .line or .border.\"], " \
                              "[\"debug <<\", \"mark the Array: .solid, .sprite, .label, .line or .border.\"], " \
                              "[\"reserved <<\", \"mark the Array: .solid, .sprite, .label, .line or .border.\"]")
        end
        kinds = [".solid", ".label", ".sprite", ".line", ".border"]
        if self[0].is_a?(Symbol)
          rest = self[1..-1]
          raise "* ERROR:\nCannot add #{self} to outputs.(primitives|debug|reserved).\n\n" \
                "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n\n" +
                kinds.map { |k| "#{rest}#{k}\n" }.join + "\n"
        end
        raise "* ERROR:\nCannot add #{self} to outputs.(primitives|debug|reserved).\n\n" \
              "Auto-guessing the primitive has been deprecated. You need to mark #{self} explicitly as a primitive. " \
              "To do so, do one of the following:\n\n" + kinds.map { |k| "#{self}#{k}\n" }.join + "\n"
      end
    end
  end
end
