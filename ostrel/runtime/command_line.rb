module ZUB
  # The command-line switches the framework reads. Only the speed-up is
  # acted on so far; the other switches are parsed and kept.
  class Runtime
    def cli_arguments
      @cli_arguments ||= __parse_cli_arguments__(@argv.to_s)
    end

    def process_argsv
      return if @argsv_processed
      @argsv_processed = true
      speed = (cli_arguments[:speed] || "1").to_i.abs
      @simulation_speed = speed == 0 ? 1 : speed
      process_argsv_recording
    end

    def process_argsv_recording
      if cli_arguments.key?(:record)
        seed = (cli_arguments[:seed] || 100).to_i
        log_info "--record switch found. Recording will be started with a seed value of #{seed} (--seed)."
        @recording.start_recording(seed)
      elsif cli_arguments.key?(:replay)
        replay = cli_arguments[:replay] || "last_replay.txt"
        log_info "--replay switch found. Replay will be started using file [#{replay}] (--replay FILENAME) with replay speed [#{@simulation_speed}] (--speed SPEED)."
        @recording.start_replay(replay)
      end
    end

    def tick_cli_eval
      if @eval_path && !@reload_list_history[@eval_path]
        mark_ruby_file_for_reload(@eval_path)
      elsif @eval_path && __load_finished__?(@eval_path) && quit_after_startup_eval?
        @eval_path = nil
        request_quit
      end
      if @test_path && !@reload_list_history[@test_path]
        mark_ruby_file_for_reload(@test_path)
      elsif @test_path && __load_finished__?(@test_path)
        @test_path = nil
        $tests.start
        request_quit
      end
    end

    def quit_after_startup_eval?
      return false unless @no_tick
      return true if @scheduled_callbacks.empty?
      Kernel.tick_count > @scheduled_callbacks.keys.max + 1
    end

    def __load_finished__?(path)
      record = @reload_list_history[path]
      record && record[:current][:event] == :reload_completed
    end

    # "./quovant mygame --speed 3" gives { quovant: "mygame", speed: "3" }.
    def __parse_cli_arguments__(argv)
      result = {}
      argv.split(" --").each do |piece|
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
          result[key.to_sym] = rest
        end
      end
      result
    end
  end
end
