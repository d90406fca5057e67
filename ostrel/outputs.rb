# What one render pass draws: args.outputs (the screen) and every render
# target. Its collections flatten what the game adds into ready primitives
# (add_dwim, resolved?, array_primitive? and mark_and_id! are native,
# defined by the engine at start-up).

module ZUB
  class OutputsArray < Array
    include FlatArrayDeprecated

    # Arrays carry no instance variables: the three values live in singleton
    # readers (the engine's, answering without entering the interpreter).
    def initialize(reference_name, mark_method, outputs_with_ids)
      super()
      __zub_value_reader__(:reference_name, reference_name)
      __zub_value_reader__(:mark_method, mark_method)
      __zub_value_reader__(:outputs_with_ids, outputs_with_ids)
    end

    def <<(other)
      $perf_counter_outputs_push_count = ($perf_counter_outputs_push_count || 0) + 1
      return self unless other
      if other.is_a?(Hash) || other.is_a?(Array) || !other.is_a?(Enumerable)
        add_dwim(other)
      else
        add_dwim(other.to_a)
      end
    end

    # A Symbol looks a primitive up by its id.
    def [](*args)
      return outputs_with_ids[args[0]] if args[0].is_a?(Symbol)
      super
    end

    # array_primitive?(os) and mark_and_id!(o) are the engine's too
    # (engine/ruby/outputs_array.cpp). array_primitive?: the last or any
    # element is a ValueType, or element 1 is an Array of three Numerics (a
    # colour), or element 0 an Array of two Numerics (a point). mark_and_id!:
    # counts Arrays in $perf_counter_primitive_is_array, registers o under a
    # truthy o.id in outputs_with_ids, and unless resolved?(o) sends
    # mark_method to o.

    def serialize
      map { |o| o.respond_to?(:serialize) ? o.serialize : o }
    end
  end

  # primitives, debug and reserved: anything there must say what it is.
  class GenericOutputsArray < OutputsArray
    def resolved?(o)
      raise Primitive.unknown_marker_text(o) if o && !o.is_a?(Array) && !o.primitive_marker
      super
    end
  end

  # A texture that Ruby fills: width x height Integers, row by row from the
  # top, each 0xAABBGGRR.
  class PixelArray
    attr_accessor :width, :height, :pixels
    alias w width
    alias w= width=
    alias h height
    alias h= height=

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end

  # A legacy sound entry of outputs.sounds; the runtime moves these into
  # args.audio.
  class Sound
    include Serialize

    attr_accessor :path

    def initialize(opts = {})
      @path = opts[:path]
    end

    def self.parse(v)
      return nil unless v
      return Sound.new(path: v) if v.is_a?(String)
      return v if v.is_a?(Sound)
      raise "* ERROR: I don't know how to parse #{v} into a #{self}."
    end
  end

  class Outputs
    include OutputsDeprecated

    attr_accessor :target, :width, :height, :transient, :sounds, :outputs_with_ids
    alias w width
    alias w= width=
    alias h height
    alias h= height=

    attr_reader :solids, :sprites, :labels, :lines, :borders, :primitives, :static_solids, :static_sprites,
                :static_labels, :static_lines, :static_borders, :static_primitives, :reserved, :debug,
                :static_reserved, :static_debug, :screenshots

    def initialize(opts = {})
      @target = opts[:target].nil? ? nil : opts[:target].to_s
      @width = opts[:width] || __logical_width__
      @height = opts[:height] || __logical_height__
      @transient = false
      @args = opts[:args]
      @outputs_with_ids ||= {}
      @static_outputs_with_ids ||= {}
      ids = @outputs_with_ids
      static_ids = @static_outputs_with_ids
      @solids = OutputsArray.new(:solids, :mark_as_solid!, ids)
      @sprites = OutputsArray.new(:sprites, :mark_as_sprite!, ids)
      @labels = OutputsArray.new(:labels, :mark_as_label!, ids)
      @lines = OutputsArray.new(:lines, :mark_as_line!, ids)
      @borders = OutputsArray.new(:borders, :mark_as_border!, ids)
      @primitives = GenericOutputsArray.new(:primitives, :mark_assert!, ids)
      @static_solids = OutputsArray.new(:static_solids, :mark_as_solid!, static_ids)
      @static_sprites = OutputsArray.new(:static_sprites, :mark_as_sprite!, static_ids)
      @static_labels = OutputsArray.new(:static_labels, :mark_as_label!, static_ids)
      @static_lines = OutputsArray.new(:static_lines, :mark_as_line!, static_ids)
      @static_borders = OutputsArray.new(:static_borders, :mark_as_border!, static_ids)
      @static_primitives = GenericOutputsArray.new(:static_primitives, :mark_assert!, static_ids)
      @reserved = GenericOutputsArray.new(:reserved, :mark_assert!, ids)
      @debug = GenericOutputsArray.new(:debug, :mark_assert!, ids)
      @static_reserved = GenericOutputsArray.new(:static_reserved, :mark_assert!, static_ids)
      @static_debug = GenericOutputsArray.new(:static_debug, :mark_assert!, static_ids)
      @background_color = opts[:background_color_override] || default_background_color
      @clear_before_render = true
      @sounds = []
      @screenshots = OutputsArray.new(:screenshots, :mark_as_sprite!, ids)
    end

    def default_background_color
      [230, 230, 230, 255]
    end

    # Black while the game is not running yet; afterwards the stored colour
    # with the missing channels filled in.
    def background_color
      return [0, 0, 0] if !$zub || $zub.load_status != :ready || Kernel.global_tick_count < 0
      c = @background_color
      [(c[0] || 230).to_i, (c[1] || 230).to_i, (c[2] || 230).to_i, (c[3] || 255).to_i]
    end

    def background_color=(value)
      return nil if value == @background_color
      begin
        4.times do |i|
          channel = value[i]
          channel.to_i if channel
        end
      rescue Exception => e
        target_name = @target ? "args.outputs[:#{@target}].background_color" : "args.outputs.background_color"
        raise e.exception("* ERROR: Failed to set background_color for Output.\nThe ~value~ sent to\n\n" \
                          "  #{target_name}=\n\nlooks invalid\n\n  #{value} (#{value.class})\n\n" \
                          "~Outputs#background_color must be an ~Array~ with three or four values representing " \
                          "the background color's rgba. For example:\n\n#+begin_src\n" \
                          "  #{target_name} = [255, 0, 0] # red background\n#+end_src\n\n#{e}\n\n")
      end
      @background_color = value
    end

    def clear_before_render
      @clear_before_render
    end

    def clear_before_render=(value)
      @clear_before_render = value
    end

    def tick
      @target = nil unless @target
      @width = __logical_width__ unless @width
      @height = __logical_height__ unless @height
      @sounds = [] if @sounds.nil?
      @sounds.length.times { |i| @sounds[i] = Sound.parse(@sounds[i]) }
      nil
    end

    def can_screenshot?
      Kernel.tick_count > 0
    end

    def clear_non_static
      @background_color = default_background_color
      @clear_before_render = true
      @screenshots.clear if can_screenshot?
      @outputs_with_ids.clear
      @labels.clear
      @sprites.clear
      @lines.clear
      @solids.clear
      @borders.clear
      @primitives.clear
      @debug.clear
      nil
    end

    def clear_non_static_reserved
      @reserved.clear
      nil
    end

    def clear
      clear_non_static
      @static_solids.clear
      @static_sprites.clear
      @static_labels.clear
      @static_lines.clear
      @static_borders.clear
      @static_primitives.clear
      @static_reserved.clear
      @static_debug.clear
      @static_outputs_with_ids.clear
      nil
    end

    def serialize
      {
        solids: __serialize_list__(@solids),
        sprites: __serialize_list__(@sprites),
        lines: __serialize_list__(@lines),
        labels: __serialize_list__(@labels),
        sounds: __serialize_list__(@sounds),
        borders: __serialize_list__(@borders),
        primitives: __serialize_list__(@primitives),
        static_solids: __serialize_list__(@static_solids),
        static_borders: __serialize_list__(@static_borders),
        static_sprites: __serialize_list__(@static_sprites),
        static_lines: __serialize_list__(@static_lines),
        static_labels: __serialize_list__(@static_labels),
        static_primitives: __serialize_list__(@static_primitives)
      }
    end

    def inspect
      serialize.to_s
    end

    def [](value)
      @args.render_target(value)
    end

    private

    def __serialize_list__(list)
      return [] unless list.is_a?(Array)
      list.map { |o| o.respond_to?(:serialize) ? o.serialize : o }
    end

    def __logical_width__
      $zub && $zub.respond_to?(:logical_width) ? $zub.logical_width : 1280
    end

    def __logical_height__
      $zub && $zub.respond_to?(:logical_height) ? $zub.logical_height : 720
    end
  end
end
