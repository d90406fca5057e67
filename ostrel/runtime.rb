module ZUB
  # The single runtime object ($zub, args.zub). The engine builds it once at
  # start-up and calls __sdl_tick__ on every simulation tick; each accepted
  # call runs one step: the framework's work, the game's tick(args), and the
  # framework's work after it.
  class Runtime
    include CBridge
    include Deprecated
    include Hotload
    include AsyncRequire
    include FramerateDiagnostics
    include Framerate
    include Backup
    include Draw
    include DrawVR
    include Autocomplete
    include Benchmark
    include SaveStateLoadState
    include TextureAtlas

    EXCEPTION_FILE = "logs/exceptions/current.txt".freeze

    attr_accessor :args
    attr_reader :ffi_file, :ffi_misc, :ffi_mrb, :ffi_draw, :platform, :production, :vrmode, :orientation,
                :logical_width, :logical_height, :y_offset, :argv, :binary_path, :remote_hotload_enabled,
                :load_status, :scheduled_callbacks, :simulation_speed, :recording, :console, :tests,
                :controller_config, :api, :remote_hotload_client, :seed, :device_width, :device_height,
                :slowmo_factor, :http_requests, :sdl_tick, :engine_calls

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
      @log_level = :on

      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      # An engine without device_size knows no device size either.
      device_size = @ffi_misc.respond_to?(:device_size) ? @ffi_misc.device_size : []
      @device_width = device_size[0]
      @device_height = device_size[1]

      @required_files = []
      @files_reloaded = []
      @reloaded_files = []
      @reserved_primitives = []
      @key_up_queue = []
      @sound_queue = []
      @scheduled_callbacks = {}
      @http_requests = []

      @recording = ZUB::Recording.new(self)
      @console = ZUB::Console.new
      @tests = ZUB::Tests.new
      @args = ZUB::Args.new(self, @recording)
      @controller_config = ZUB::Controller::Config.new(self)

      top_level = @ffi_file.read("ostrel/top_level.rb")
      @rcb_release_mode = top_level.nil? || top_level.strip.empty?
      unless @rcb_release_mode
        $warn_array_primitives = true
        log_warn "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.", "Engine"
      end

      @slowmo_factor = 1
      @load_status = :quovant_started
      @cursor_shown = true
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @current_touch_count = 0
      @simulation_speed = 1
      @paused = false
      @quit_requested = false
      @is_resetting = false
      @is_inside_tick = false
      @exception_occured = false

      @remote_hotload_client = ZUB::RemoteHotloadClientWrapper.new(self)
      @remote_hotload_client.start if @remote_hotload_enabled && @production

      @api = ZUB::Api.new
      hotload_init
      framerate_init
      async_require_init
      __reset__

      $remote_hotload_client = @remote_hotload_client
      $recording ||= @recording
      $replay ||= ZUB::Replay
      $console ||= @console
      $args ||= @args
      $state ||= @args.state
      $grid ||= __args_member__(:grid)
      $geometry ||= ZUB.const_get(:Geometry) if ZUB.const_defined?(:Geometry)
      $tests ||= @tests
      $wizards ||= __args_member__(:wizards)
      $fn ||= __args_member__(:fn)
      $api ||= @api
      $layout ||= __args_member__(:layout)
      $log ||= ZUB::Log
      $cvars ||= __args_member__(:cvars) || {}
      $inputs ||= __args_member__(:inputs)
      $outputs ||= __args_member__(:outputs)
      $audio ||= __args_member__(:audio)
    end

    # One engine call. Never lets an exception reach the engine: whatever a
    # step raises is captured, exported and pauses the game. step is the
    # number of the engine's scheduled step (none for a call made from Ruby).
    def __sdl_tick__(sdl_tick, step = nil)
      # The engine has loaded this tick's files by now; whatever is queued
      # from here on waits for the next tick.
      @load_pass_open = false
      # The engine's slice of garbage collection: it finishes a cycle over
      # a few ticks where a full collection would mark everything each time.
      @ffi_mrb.collect_step
      @last_sdl_tick ||= sdl_tick
      @sdl_tick = sdl_tick
      eval_or_create_main_rb
      hotload_if_needed
      process_argsv
      return nil unless __step_due__(sdl_tick, step)
      calc_wrapper
      # A call that loads files runs one step at any speed: its steps would
      # only wait for the load. So does the step that asks for files: the
      # engine loads them before its next call, and the steps left would run
      # the game without them, as many as the speed-up has left. At speed 1
      # every call is one step, so every speed agrees on the tick the files'
      # code starts in, on the steps counted meanwhile and on the ticks of a
      # replay's inputs.
      (@simulation_speed.abs - 1).times do
        break if files_being_reloaded? || __load_asked__?
        calc_wrapper
      end
      # A main file that failed its first load is reported once the game
      # has ticked, so the reloader is already watching for the fix.
      if @main_rb_load_exception && Kernel.tick_count >= 0
        failure = @main_rb_load_exception
        @main_rb_load_exception = nil
        raise "** Failed to reload #{failure[:file]}.\n#{failure[:error]}\n\n"
      end
      nil
    rescue Exception => e
      pause!
      @last_tick_exception_global_at = Kernel.global_tick_count
      begin
        log_info "Game state and exception will be written to logs/exceptions/game_state_#{__state_tick_count__}.txt and #{EXCEPTION_FILE}."
      rescue Exception
        nil
      end
      __capture_exception__(e)
      nil
    end

    # The rate gate, judged against the engine's schedule. Each step number
    # runs once, however soon it follows the last: a late step's successors
    # come back to back, and dropping them would leave the game behind the
    # schedule for good. A number already run (the engine calling twice for
    # one step) is refused, and so is the first call, which only starts the
    # count. A call without a number (from Ruby) has only its time: it runs
    # 15 ms or more after the last call that ran.
    def __step_due__(sdl_tick, step)
      if step
        due = @last_engine_step && step > @last_engine_step
        @last_engine_step = step if due || !@last_engine_step
      else
        due = sdl_tick - @last_sdl_tick >= 15
      end
      if due
        @last_sdl_tick = sdl_tick
        # Catch-up steps can share a millisecond: what must tell one call
        # from the next counts them.
        @engine_calls = (@engine_calls || 0) + 1
      end
      due
    end

    def eval_or_create_main_rb
      return unless @load_status == :quovant_started
      main = __main_file__
      if main
        reload_if_needed(main, true)
      else
        # Without a main file the window stays black: say once what was
        # looked for.
        looked_for = __join_path__(get_game_dir.chomp("/"), "app/main.rb")
        log_warn "* WARNING: There is no game to run: #{looked_for} does not exist.\n" \
                 "A game folder holds app/main.rb, which defines ~tick(args)~.", "Engine"
      end
      @load_status = :main_rb_first_time_load
    end

    def calc_wrapper(tick_override_lambda = nil)
      if @slowmo_factor && @slowmo_factor != 1
        @slowmo_factor_debounce = @slowmo_factor if @slowmo_factor_debounce.nil?
        if @slowmo_factor_debounce > 0
          @slowmo_factor_debounce -= 1
        else
          @slowmo_factor_debounce = nil
        end
      end
      tick_cli_eval
      return tick_batch_step if @no_tick
      tick_zub_engine_before
      tick_usr_engine(tick_override_lambda)
      tick_zub_engine_after
    end

    def tick_zub_engine_before
      @recording.stage_replay_values
      clear_draw_passes
      next_keyboard_inputs_before_tick unless slowmo_counting?
      args.inputs.http_requests = @http_requests.dup
      Kernel.global_tick_count += 1 if @load_status == :ready
      tick_console
      tick_notification
      @controller_config.tick(args) unless @platform == "iOS"
      @recording.tick
      render_replay_mouse
      args.state.__touched__ = false
      if @remote_hotload_enabled
        @remote_hotload_client.tick
        notify_extended!(message: "Remote hotload enabled.", env: :prod) if Kernel.global_tick_count == 60
      end
      return if skip_tick_usr_engine?
      Kernel.tick_count += 1
      args.state.tick_count = Kernel.tick_count
      callback = @scheduled_callbacks[Kernel.tick_count]
      callback.call if callback
    end

    def skip_tick_usr_engine?
      return true if @paused
      return true if quit_after_startup_eval?
      return true if @controller_config.should_tick?
      return true unless @slowmo_factor_debounce.nil?
      return true if @load_status != :ready
      return true if files_being_reloaded?
      false
    end

    def tick_usr_engine(tick_override_lambda = nil)
      return if skip_tick_usr_engine?
      @slowmo_was_invoked = false
      $perf_counter_outputs_push_count = 0
      $perf_counter_primitive_is_array = 0
      if @reset_next_tick_flag
        @reset_next_tick_flag = false
        reset(@reset_next_tick_rng_override, seed: @reset_next_tick_seed)
      end
      tick_core(tick_override_lambda)
      @slowmo_factor = 1 unless @slowmo_was_invoked
    end

    def tick_core(tick_override_lambda = nil)
      @is_inside_tick = true
      if Kernel.tick_count >= 0
        @resize_unseen = false
        __game_sees_http_requests__(args.inputs.http_requests)
        if tick_override_lambda
          tick_override_lambda.call(args)
        else
          $top_level.send(:tick, args)
        end
      end
    ensure
      @is_inside_tick = false
    end

    def tick_zub_engine_after
      @api.tick(args)
      check_framerate
      ZUB::Trace.write_after_tick
      outputs = args.outputs
      if __outputs__?(outputs)
        outputs.target = nil
        args.passes << outputs
        args.passes.each { |pass| pass.tick if __outputs__?(pass) }
      end
      @http_requests.dup.each do |request|
        request.reject if request.ignore_tick_count <= Kernel.tick_count
      end
      __answer_requests_of_a_stopped_game__
      args.audio = {} unless args.audio.is_a?(Hash)
      migrate_legacy_sounds
      next_keyboard_inputs_after_tick unless slowmo_counting?
      clear_inputs
      start_server!(port: 9001, enable_in_prod: false)
      args.inputs.touch.each { |_id, finger| finger.first_tick_down = false }
      args.temp_state.clear!
    end

    def tick_console
      @console.tick(args) unless take_screenshot
    end

    def next_keyboard_inputs_before_tick
      args.inputs.keyboard.__before_tick__
    end

    def next_keyboard_inputs_after_tick
      args.inputs.keyboard.__after_tick__
    end

    def clear_inputs
      @files_reloaded = []
      @reloaded_files = []
      return if slowmo_counting?
      inputs = args.inputs
      inputs.controllers.each do |controller|
        controller.key_down.clear
        controller.key_up.clear
      end
      inputs.mouse.clear
      inputs.text.clear
      inputs.http_requests.clear
    end

    # True while slow motion holds the game back between its ticks.
    def slowmo_counting?
      !@slowmo_factor_debounce.nil?
    end

    def slowmo!(factor)
      @slowmo_was_invoked = true
      factor = factor.to_i
      factor = 1 if factor < 1
      return nil if factor == @slowmo_factor
      if factor == 1
        log_info "~def tick args~ SlowMo factor has been set to normal speed."
      else
        log_info "~def tick args~ SlowMo factor has been set to a factor of #{factor}."
      end
      @slowmo_factor = factor
      @slowmo_factor_debounce = nil
    end

    def pause!
      @paused = true
    end

    def unpause!
      @paused = false
      clear_draw_passes
      reset_framerate_calculation
      nil
    end

    def paused?
      @paused
    end

    def inside_tick?
      @is_inside_tick
    end

    def last_reset_global_at
      @last_reset_global_at || -1
    end

    def last_tick_exception_global_at
      @last_tick_exception_global_at || -1
    end

    def last_reset_caller
      @last_reset_caller || []
    end

    def reset(rng_override = nil, seed: nil)
      return nil if Kernel.tick_count <= 0
      unpause! if @console.visible?
      __reset__(rng_override, seed: seed)
    end

    def reset_next_tick(rng_override = nil, seed: nil)
      @reset_next_tick_flag = true
      @reset_next_tick_rng_override = rng_override
      @reset_next_tick_seed = seed
      nil
    end

    def __reset__(rng_override = nil, seed: nil)
      return nil if @is_resetting && @is_resetting == Kernel.global_tick_count
      @is_resetting = Kernel.global_tick_count
      $warn_array_primitives = false
      $warn_array_primitives_callers = {}
      nil.__send__(:unassign_method_missing) if !$disable_nil_coersion && nil.respond_to?(:unassign_method_missing)
      reset_framerate_calculation
      ZUB::Entity.strict_entities.clear
      ZUB::Trace.untrace_classes!
      @files_reloaded = [] unless @files_reloaded.is_a?(Array)
      @reloaded_files = [] unless @reloaded_files.is_a?(Array)
      @paused = false if @paused.nil?
      @time_per_tick ||= 16
      if @load_status == :ready && Kernel.global_tick_count > 1000
        main = __main_file__
        mark_ruby_file_for_reload(main) if main
      end
      if @args
        reset_state
        Kernel.tick_count = -1
        @args.outputs.clear if @args.outputs.respond_to?(:clear)
        @args.audio.clear if @args.audio.respond_to?(:clear)
        clear_draw_passes
        @args.state.tick_count = -1
        $top_level.send(:reset) if $top_level.respond_to?(:reset)
      end
      unpause!
      @console.hide
      @console.toast_ids.clear
      set_rng(seed || rng_override || Time.now.to_i)
      @is_resetting = false
      grid = __args_member__(:grid)
      grid.origin_bottom_left! if grid.respond_to?(:origin_bottom_left!)
      if @is_inside_tick
        @last_reset_global_at = Kernel.global_tick_count
        @last_reset_caller = caller
      end
      ZUB::Entity.__reset_id__!
      # The fresh state already holds an id: restart the counter past it so
      # no new entity shares it.
      state = __args_member__(:state)
      ZUB::Entity.__id_seen__(state.entity_id) if state.respond_to?(:entity_id)
      nil
    end

    def set_rng(value)
      if @recording.is_recording? || @recording.is_replaying?
        log_info "* WARNING:\nAttempting to set the RNG was ignored because you are either in record or replay mode.\n\n"
        return nil
      end
      @seed = value
      srand(value)
      log_debug "RNG seed has been set to #{value}.", "Engine"
      nil
    end

    def schedule_callback(tick_count, &callback)
      if @scheduled_callbacks[tick_count]
        raise "Callback has already been scheduled for tick #{tick_count}. If you meant to do this, execute $zub.scheduled_callbacks.clear first."
      end
      @scheduled_callbacks[tick_count] = callback
    end

    def request_quit
      log_info "* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine"
      @quit_requested = true
    end

    def quit_requested?
      @quit_requested
    end

    # Engine shutdown. Each step runs even when an earlier one failed.
    def quit!
      begin
        ZUB::Trace.write_waiting
      rescue Exception => e
        log_error "* ERROR: Writing the waiting trace at shutdown failed.\n#{e}", "Engine"
      end
      begin
        if cli_arguments.key?(:record) && @recording.is_recording?
          @recording.stop_recording("replay_#{Time.now.to_i}.txt")
        end
      rescue Exception => e
        log_error "* ERROR: Stopping the recording at shutdown failed.\n#{e}", "Engine"
      end
      begin
        @console.save_history
      rescue Exception => e
        log_error "* ERROR: Saving the console history at shutdown failed.\n#{e}", "Engine"
      end
      @http_requests.dup.each do |request|
        begin
          request.reject
        rescue Exception => e
          log_error "* ERROR: Rejecting a pending request at shutdown failed.\n#{e}", "Engine"
        end
      end
      nil
    end

    def process_load_status
      return if @load_status == :ready
      return if pending_reload?
      return unless main_rb_reload_completed?
      @load_status = :ready
      log_info "* INFO: ~ZUB::Runtime#load_status~ set to ~:ready~.", "Engine"
      Kernel.tick_count = -1
      Kernel.global_tick_count = -1
      write_file_root "tmp/src_backup/boot.txt", Time.now.to_i.to_s
      # The game's boot may raise; the runtime still finishes getting ready
      # and the engine then reports the exception.
      boot_exception = nil
      begin
        $top_level.send(:boot, args) if $top_level.respond_to?(:boot)
      rescue Exception => e
        boot_exception = e
      end
      reset_all_mtimes
      __prepare_pixel_target__
      raise boot_exception if boot_exception
      nil
    end

    # Logs the exception, writes the report and shows it. The game is paused
    # first and the export runs in its own rescue: a report that cannot be
    # written must not leave the game running into the same failure again.
    def __capture_exception__(e, console_reason = nil)
      pause!
      begin
        pretty_print_exception_and_export!(e)
        @console.show(console_reason) if console_reason
      rescue Exception => failure
        @exception_occured = true
        log_error "* ERROR: The exception below could not be reported:\n#{failure}\n\n* EXCEPTION: #{e}"
      end
      nil
    end

    def pretty_print_exception_and_export!(e)
      text = __pretty_print_exception__(e)
      export!(text)
      @exception_occured = true
      @console.show(files_being_reloaded? ? :exception_on_load : :exception)
      unless @console.command_set_at == Kernel.global_tick_count
        command = "$zub.reset seed: #{@seed}"
        if text.include?("** docs:")
          docs = text.split("** docs: ", 2)[1].to_s.strip
          command = docs unless docs.empty?
        end
        @console.set_command_silent(command, @console.show_reason)
      end
      text
    end

    # Writes the game-state report. A state that cannot be serialised still
    # leaves the comments (the exception) in the files.
    def export!(with_comments = nil, file_name_override = nil)
      text = ""
      if with_comments
        text = with_comments.to_s.lines.map { |line| "# #{line}".strip }.join("\n") + "\n\n"
      end
      state_text = begin
                     args.serialize.to_s
                   rescue Exception => serialize_error
                     __export_failed__(serialize_error, with_comments)
                     ""
                   end
      text += "Game State:\n" + state_text
      file_name = file_name_override || "logs/exceptions/game_state_#{__state_tick_count__}.txt"
      [EXCEPTION_FILE, file_name].each do |name|
        raise "#{name} could not be written." unless write_file_root(name, text)
      end
      file_name
    rescue Exception => e
      __export_failed__(e, with_comments)
      nil
    end

    def write_file(file_name, text)
      result = @ffi_file.write(file_name, text.to_s)
      hotload_on_write_file(file_name)
      result
    rescue Exception => e
      raise "* ERROR:\n~$zub.write_file~ for #{file_name} failed.\n#{e}\n"
    end

    def write_file_root(file_name, text)
      result = @ffi_file.write_root(file_name, text.to_s)
      hotload_on_write_file(file_name)
      result
    end

    def append_file(file_name, text)
      result = @ffi_file.append(file_name, text.to_s)
      hotload_on_write_file(file_name)
      result
    rescue Exception => e
      raise "* ERROR:\n~$zub.append_file~ for #{file_name} failed.\n#{e}\n"
    end

    def append_file_root(file_name, text)
      result = @ffi_file.append_root(file_name, text.to_s)
      hotload_on_write_file(file_name)
      result
    end

    def read_file(file_name)
      @ffi_file.read(file_name)
    rescue Exception => e
      raise "* ERROR:\n~$zub.read_file~ for #{file_name} failed.\n#{e}\n"
    end

    def __export_failed__(e, with_comments)
      log_error "* ERROR:\nExporting the game state failed:\n\nExport exception: #{e}.\n\nOriginal comments: #{with_comments || "(none)"}.\n\nIf the export exception above looks confusing, you should let Quovant know about this error.\n\n"
    end

    def __state_tick_count__
      args.state.tick_count
    rescue Exception
      Kernel.tick_count
    end

    # The 1 x 1 white pixel target games draw solid-looking sprites with.
    def __prepare_pixel_target__
      outputs = args.outputs
      return unless outputs.respond_to?(:[])
      pixel = outputs[:pixel]
      pixel.w = 1280
      pixel.h = 1280
      pixel.solids << { x: 0, y: 0, w: 1280, h: 1280, r: 255, g: 255, b: 255 }
    end

    # Only real outputs are passes: every object answers tick once a game
    # defines its top-level tick.
    def __outputs__?(value)
      ZUB.const_defined?(:Outputs) && value.is_a?(ZUB.const_get(:Outputs))
    end

    # A member whose subsystem is missing from this build is a placeholder
    # that answers every call; the runtime treats it as absent.
    def __args_member__(name)
      value = @args.respond_to?(name) ? @args.send(name) : nil
      return nil if ZUB::Args.const_defined?(:Placeholder) && value.is_a?(ZUB::Args.const_get(:Placeholder))
      value
    end

  end
end

ZUBRuntime = ZUB::Runtime
