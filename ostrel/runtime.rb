module ZUB
  # The single runtime object ($zub): the engine calls __sdl_tick__ once per
  # simulation step and the runtime runs the game's tick(args).
  class Runtime
    attr_reader :args, :ffi_file, :ffi_misc, :ffi_mrb, :ffi_draw, :platform, :production,
                :logical_width, :logical_height, :orientation, :load_status, :reload_list

    def initialize(platform, production, vrmode, logical_width, logical_height, argv, binary_path,
                   y_offset, orientation, remote_hotload_enabled)
      $zub ||= self
      $runtime ||= self
      @binary_path = binary_path
      @argv = argv.to_s.delete("\0").strip
      @platform = platform
      @production = production
      @remote_hotload_enabled = remote_hotload_enabled
      @vrmode = vrmode
      @orientation = orientation
      @y_offset = y_offset
      @logical_width = logical_width
      @logical_height = logical_height
      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      @reload_list = []
      @reload_history = {}
      @load_status = :quovant_started
      @paused = false
      @quit_requested = false
      @simulation_speed = 1
      @args = Args.new(self)
      $cvars ||= {}
      $args ||= @args
      $state ||= @args.state
    end

    # The engine loads and empties this list at the start of each tick.
    def get_ruby_reload_list
      @files_being_loaded = @reload_list.dup
      @reload_list
    end

    def reload_complete
      (@files_being_loaded || []).each { |f| @reload_history[f] = true }
      @files_being_loaded = nil
      process_load_status
    end

    def process_load_status
      return if @load_status == :ready
      return unless @reload_list.empty?
      return unless @reload_history["app/main.rb"] || @reload_history["app/main.rbc"]
      @load_status = :ready
      Kernel.tick_count = -1
      Kernel.global_tick_count = -1
      $top_level.send(:boot, @args) if $top_level.respond_to?(:boot, true)
    end

    def eval_or_create_main_rb
      return unless @load_status == :quovant_started
      if @ffi_file.path_exists("app/main.rbc")
        @reload_list << "app/main.rbc"
      elsif @ffi_file.path_exists("app/main.rb")
        @reload_list << "app/main.rb"
      end
      @load_status = :main_rb_first_time_load
    end

    def __sdl_tick__(sdl_tick)
      GC.start
      @last_sdl_tick ||= sdl_tick
      @sdl_tick = sdl_tick
      eval_or_create_main_rb
      return nil if sdl_tick - @last_sdl_tick < 15
      @last_sdl_tick = sdl_tick
      calc_wrapper
      (@simulation_speed.abs - 1).times { calc_wrapper }
      nil
    rescue Exception => e
      puts "* EXCEPTION: #{e.inspect}"
      pause!
      nil
    end

    def calc_wrapper
      tick_zub_engine_before
      tick_usr_engine
      tick_zub_engine_after
    end

    def skip_tick_usr_engine?
      @paused || @load_status != :ready || !@reload_list.empty?
    end

    def tick_zub_engine_before
      Kernel.global_tick_count += 1 if @load_status == :ready
      return if skip_tick_usr_engine?
      Kernel.tick_count += 1
      @args.state.tick_count = Kernel.tick_count
    end

    def tick_usr_engine
      return if skip_tick_usr_engine?
      @is_inside_tick = true
      $top_level.send(:tick, @args) if Kernel.tick_count >= 0
    ensure
      @is_inside_tick = false
    end

    def tick_zub_engine_after
      @args.temp_state.clear!
    end

    def inside_tick?
      @is_inside_tick
    end

    def pause!
      @paused = true
    end

    def unpause!
      @paused = false
    end

    def paused?
      @paused
    end

    def request_quit
      @quit_requested = true
    end

    def quit_requested?
      @quit_requested
    end

    def quit!
    end

    def current_fps(simulation_fps, render_fps)
      @simulation_fps = simulation_fps
      @render_fps = render_fps
    end

    def new_log_entry(level, ticks, subsystem, message)
    end

    # Device and engine events; the input bridge fills these in.
    %w[left_analog_x right_analog_x left_analog_y right_analog_y].each do |axis|
      (1..4).each do |player|
        define_method("#{axis}_player_#{player}") { |value, sender = nil| }
      end
    end

    def left_controller_position(*); end
    def right_controller_position(*); end
    def headset_position(*); end

    def set_resize_occurred(value)
      @resize_occurred = value
    end
  end
end

ZUBRuntime = ZUB::Runtime
