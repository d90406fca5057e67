module ZUB
  # The command-line switches the framework reads: the speed-up, recording,
  # replay, a file evaluated at start-up and a test file. With "--no-tick"
  # or "--test" the run is a batch run: the game's tick never runs and the
  # process ends by itself, with exit code 1 when the batch failed.
  class Runtime
    def cli_arguments
      @cli_arguments ||= ZUB::Runtime.__parse_cli_arguments__(@argv.to_s)
    end

    def process_argsv
      return if @argsv_processed
      @argsv_processed = true
      switches = cli_arguments
      speed = (switches[:speed] || "1").to_i.abs
      @simulation_speed = speed == 0 ? 1 : speed
      if switches.key?(:record)
        seed = (switches[:seed] || 100).to_i
        log_info "--record switch found. Recording will be started with a seed value of #{seed} (--seed)."
        $recording.start_recording(seed)
      elsif switches.key?(:replay)
        replay = switches[:replay] || "last_replay.txt"
        log_info "--replay switch found. Replay will be started using file [#{replay}] (--replay FILENAME) with replay speed [#{@simulation_speed}] (--speed SPEED)."
        $recording.start_replay(replay)
      elsif switches.key?(:eval)
        path = switches[:eval]
        return __cli_file_missing__(:eval) unless path
        log_info "--eval switch found. Executing code inside of #{path} before first tick executes.", "Engine"
        batch = switches.key?(:"no-tick")
        @no_tick = true if batch
        return unless __cli_file_present__?(:eval, path, batch)
        @eval_path = path
        log_info "--no-tick switch found. Exiting.", "Engine" if batch
      elsif switches.key?(:test)
        path = switches[:test]
        return __cli_file_missing__(:test) unless path
        log_info "--test switch found. Executing code inside of =#{path}=."
        @no_tick = true
        return unless __cli_file_present__?(:test, path, true)
        @test_path = path
      end
    end

    # A run whose start-up file was never named cannot do what it was
    # started for: it ends at once instead of ticking unseen.
    def __cli_file_missing__(switch)
      @no_tick = true
      __batch_failed__("* ERROR: --#{switch} needs a file: --#{switch} FILE")
      nil
    end

    def tick_cli_eval
      if @eval_path
        progress = __cli_file_progress__(@eval_path)
        if progress == :failed
          path = @eval_path
          @eval_path = nil
          # Outside a batch run the failure shows like any failed load.
          __batch_failed__("* ERROR: --eval file #{path} failed to load.") if @no_tick
        elsif progress == :loaded && quit_after_startup_eval?
          @eval_path = nil
          request_quit
        end
      end
      if @test_path
        progress = __cli_file_progress__(@test_path)
        if progress == :failed
          path = @test_path
          @test_path = nil
          __batch_failed__("* ERROR: --test file #{path} failed to load.")
        elsif progress == :loaded
          @test_path = nil
          begin
            $tests.start
          rescue Exception => e
            __batch_failed__("* ERROR: The tests raised an exception.\n#{e}")
            return
          end
          if $tests.respond_to?(:run_failed?) && $tests.run_failed?
            request_exit(1)
          else
            request_quit
          end
        end
      end
    end

    # Queues a start-up file once; then :loaded once it has loaded, :failed
    # when it could not, nil meanwhile.
    def __cli_file_progress__(path)
      record = @reload_list_history[path]
      unless record
        mark_ruby_file_for_reload(path)
        return nil
      end
      event = record[:current][:event]
      return :loaded if event == :reload_completed
      return :failed if event == :reload_failed
      nil
    end

    def quit_after_startup_eval?
      return false unless @no_tick
      return true if @scheduled_callbacks.empty?
      Kernel.tick_count > @scheduled_callbacks.keys.max + 1
    end

    # A batch step: the game's tick never runs, yet the callbacks the batch
    # scheduled must, or the run would wait for them forever. Each step
    # advances the tick count and runs the callback scheduled for it.
    def tick_batch_step
      return if @quit_requested || @load_status != :ready || files_being_reloaded?
      return if @scheduled_callbacks.empty? || quit_after_startup_eval?
      Kernel.global_tick_count += 1
      Kernel.tick_count += 1
      args.state.tick_count = Kernel.tick_count
      callback = @scheduled_callbacks[Kernel.tick_count]
      callback.call if callback
    rescue Exception => e
      __capture_exception__(e)
      __batch_failed__("* ERROR: A scheduled callback of the batch run raised an exception.\n#{e}")
    end

    # The status the process ends with once a quit is requested.
    def exit_code
      @exit_code || 0
    end

    # Kernel#exit: true is success, false is failure, an Integer as given.
    def request_exit(status = true)
      @exit_code = if status == true
                     0
                   elsif status == false || status.nil?
                     1
                   else
                     status.to_i
                   end
      request_quit
    end

    def __batch_failed__(message)
      log_error message, "Engine"
      request_exit(1)
    end

    # The start-up files must be readable. A batch run cannot wait for a
    # fix: it ends with a failure; otherwise the game pauses on the error.
    # The message names the file where it was looked for.
    def __cli_file_present__?(switch, path, batch)
      return true if @ffi_file.read(path)
      relative = path.to_s
      relative = relative[1..-1] while relative.start_with?("/")
      looked_for = __join_path__(get_game_dir.chomp("/"), relative)
      text = "File does not exist: #{looked_for} (--#{switch} FILE is relative to the game folder)"
      raise text unless batch
      __batch_failed__(text)
      false
    end

    # "./quovant mygame --speed 3" gives { quovant: "mygame", speed: "3" }.
    # With underscore, "-" in switch names becomes "_".
    def self.__parse_cli_arguments__(argv, underscore = false)
      result = {}
      argv.to_s.split(" --").each do |piece|
        words = piece.strip.split(" ")
        key = words.shift
        next unless key
        rest = words.join(" ").strip
        rest = nil if rest.empty?
        if key.include?("quovant")
          rest ||= "mygame"
          rest = "" if rest == "./"
          result[:quovant] = rest
        else
          key = key.gsub("-", "_") if underscore
          result[key.to_sym] = rest
        end
      end
      result
    end
  end
end
