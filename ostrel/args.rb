module ZUB
  # Names that games used before and that now only explain what replaced them.
  module ArgsDeprecated
    def ostrel
      raise "* ERROR:\nArgs#ostrel has been deprecated use Args#zub instead (just rename args.ostrel to args.zub and you should be good to go).\n\n"
    end

    def game
      raise "* ERROR:\nArgs#game has been deprecated use Args#state instead (just rename args.game to args.state and you should be good to go).\n\n"
    end
  end

  # What the game's tick receives: the frame's inputs and outputs, the
  # persistent state and the framework's utilities.
  class Args
    include ArgsDeprecated
    include Serialize

    # Stands in for a subsystem object whose code is not part of this build,
    # so that args and the runtime keep working without it.
    class Placeholder
      def initialize(kind)
        @kind = kind
      end

      def serialize
        {}
      end

      def inspect
        "#<#{@kind} (not available)>"
      end

      def to_s
        inspect
      end

      def method_missing(_name, *_args)
        nil
      end
    end

    attr_accessor :cvars, :inputs, :outputs, :audio, :grid, :recording, :geometry, :fn, :state, :temp_state,
                  :runtime, :events, :passes, :wizards, :layout, :easing, :string

    attr_reader :pixel_arrays, :render_targets

    def initialize(runtime, recording = nil)
      @inputs = __build__(:Inputs) { |klass| klass.new }
      @outputs = __build__(:Outputs) { |klass| klass.new(args: self) }
      @cvars = {}
      @audio = {}
      @passes = []
      @state = OpenEntity.new
      @temp_state = OpenEntity.new
      @state.tick_count = -1
      @runtime = runtime
      @recording = recording
      @grid = __build__(:Grid) { |klass| klass.new(runtime) }
      @render_targets = {}
      @pixel_arrays = {}
      @tests = []
      @geometry = __module__(:Geometry)
      @fn = __module__(:Fn)
      @wizards = __build__(:Wizards) { |klass| klass.new }
      @layout = __build__(:Layout) do |klass|
        if @grid.is_a?(Placeholder)
          Placeholder.new(:Layout)
        elsif runtime.respond_to?(:orientation) && runtime.orientation == :portrait
          klass.new(@grid.w, @grid.h, 9, 16, runtime.orientation)
        else
          klass.new(@grid.w, @grid.h, 16, 9, runtime.respond_to?(:orientation) ? runtime.orientation : nil)
        end
      end
      @easing = __module__(:Easing)
      @string = String
      @events = { resize_occurred: false }
    end

    def zub
      @runtime
    end

    def zub=(value)
      @runtime = value
    end

    def tick_count
      @state.tick_count
    end

    def tick_count=(value)
      @state.tick_count = value
    end

    def serialize
      {
        state: @state.as_hash,
        temp_state: @temp_state.as_hash,
        inputs: __serialize_part__(@inputs),
        passes: __serialize_part__(@passes),
        outputs: __serialize_part__(@outputs),
        grid: __serialize_part__(@grid)
      }
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    def pixel_array(name)
      key = name.to_s
      @pixel_arrays[key] ||= __build__(:PixelArray) { |klass| klass.new }
    end

    def clear_pixel_arrays
      @pixel_arrays = {}
    end

    def pixel_arrays_clear
      @pixel_arrays = {}
    end

    def render_target(name)
      key = name.to_s
      target = @render_targets[key]
      return target if target
      target = __build__(:Outputs) do |klass|
        klass.new(args: self, target: name, background_color_override: [255, 255, 255, 0])
      end
      @render_targets[key] = target
      @passes << target
      target
    end

    def clear_render_targets
      @render_targets = {}
    end

    def render_targets_clear
      @render_targets = {}
    end

    [:solids, :static_solids, :sprites, :static_sprites, :labels, :static_labels, :lines, :static_lines,
     :borders, :static_borders, :primitives, :static_primitives].each do |name|
      define_method(name) { @outputs.__send__(name) }
    end

    [:keyboard, :mouse, :controller_one, :controller_two, :controller_three, :controller_four].each do |name|
      define_method(name) { @inputs.__send__(name) }
    end

    def click
      click = __mouse_click__
      click ? click.point : nil
    end

    def click_at
      click = __mouse_click__
      click ? click.created_at : nil
    end

    def autocomplete_methods
      [:inputs, :outputs, :zub, :state, :geometry, :audio, :grid, :layout, :fn]
    end

    def method_missing(name, *args, &block)
      if args.length <= 1 && @state.respond_to?(:__entity_key__?) && @state.__entity_key__?(name)
        raise "* ERROR - :#{name} method missing on ~#{self.class.name}~.\nThe method\n  :#{name}\nwith args\n  #{args}\ndoesn't exist on #{inspect}.\n" \
              "** POSSIBLE SOLUTION - ~args.state.#{name}~ exists.\nDid you forget ~.state~ before ~.#{name}~?\n"
      end
      super
    end

    private

    def __mouse_click__
      mouse = @inputs.mouse
      mouse ? mouse.click : nil
    end

    def __serialize_part__(value)
      return value if value.is_a?(Array)
      value.respond_to?(:serialize) ? value.serialize : nil
    end

    # Only ZUB's own constants count: a top-level Fn is a different thing.
    def __build__(name)
      ZUB.const_defined?(name, false) ? yield(ZUB.const_get(name)) : Placeholder.new(name)
    end

    def __module__(name)
      ZUB.const_defined?(name, false) ? ZUB.const_get(name) : Placeholder.new(name)
    end
  end
end
