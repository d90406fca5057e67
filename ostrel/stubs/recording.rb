module ZUB
  # Input recording and replay. Not active yet: nothing is recorded and no
  # replay runs; the runtime's per-step calls count ticks only.
  unless const_defined?(:Recording)
    class Recording
      def initialize(runtime)
        @runtime = runtime
        @tick_count = 0
      end

      def tick
        @tick_count += 1
      end

      def stage_replay_values; end

      def is_recording?
        false
      end

      def is_replaying?
        false
      end

      def record_input_history(_name, _value_1, _value_2, _value_count, _clear_cache = false); end
      def start_recording(_seed_number = nil); end

      def start(seed_number = nil)
        start_recording(seed_number)
      end

      def stop_recording(_file_name = nil); end

      def stop(file_name = nil)
        stop_recording(file_name)
      end

      def cancel; end
      def start_replay(_file_name = nil); end
      def stop_replay(_notification_message = "Replay has been stopped."); end
    end
  end

  unless const_defined?(:Replay)
    class Replay
      def self.start(file_name = nil)
        $recording.start_replay(file_name)
      end

      def self.stop
        $recording.stop_replay
      end
    end
  end
end
