module ZUB
  class Runtime
    # Writes args.state to a text file in the game directory and reads it
    # back. The file holds a plain literal; reading it builds values and never
    # runs anything written in it.
    module SaveStateLoadState
      SAVE_FILE = "game_state.txt".freeze
      TOO_LARGE_LENGTH = 20_000

      def reset_state
        state = args.state
        state.clear!
        state.set!(:entity_id, ZUB::Entity.id!)
        state
      end

      def save_state
        serialize_state("game_state_#{Time.now.to_i}.txt", args.state)
        serialize_state(SAVE_FILE, args.state)
      end

      # Loads "game_state.txt" into args.state (and $state). Without a save
      # file the state stays as it is and the answer is nil.
      def load_state
        loaded = deserialize_state(SAVE_FILE)
        return nil if loaded.nil?
        if loaded.is_a?(Hash)
          loaded = ZUB::OpenEntity.new.load_entity_data!(loaded)
        elsif !loaded.is_a?(ZUB::OpenEntity) && !loaded.is_a?(ZUB::StrictEntity)
          raise "* ERROR:\nThe saved state in #{SAVE_FILE} is a #{loaded.class}, not an entity. The state was not changed.\n\n"
        end
        args.state = loaded
        $state = loaded
        loaded
      end

      # serialize_state(file, state) writes the state to file and answers its
      # text (nil when the file could not be written); serialize_state(state)
      # only answers the text. A state holding something the reader could not
      # bring back raises before anything is written.
      def serialize_state(*params)
        if params.length == 1
          file = nil
          state = params[0]
        elsif params.length == 2
          file, state = params
        else
          raise ArgumentError, "wrong number of arguments (given #{params.length}, expected 1..2)"
        end
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        text = ZUB::StateLiteral.write(state, :save, "args.state")
        result = text
        if file
          if __save_state_write__(file.to_s, text)
            ZUB::Entity.__log_info__("State with length of #{text.length} saved to file #{file}.")
          else
            ZUB::Entity.__log_error__("* ERROR:\nThe state could not be saved to file #{file}: writing the file failed.\n\n")
            result = nil
          end
        end
        if text.length > TOO_LARGE_LENGTH
          $serialize_state_serialization_too_large = true
          ZUB::Entity.__log_important__(__serialization_too_large_help__)
        end
        result
      end

      def deserialize_state(file_or_text)
        definitely_serialization = nil
        begin
          argument = file_or_text.to_s
          stripped = argument.strip
          if stripped.start_with?("{") || stripped.start_with?("[")
            definitely_serialization = argument
          else
            definitely_serialization = __save_state_read__(argument)
            if definitely_serialization.nil? && !stripped.end_with?(".txt") && !stripped.end_with?(".dat") &&
               !stripped.end_with?(".rb")
              definitely_serialization = argument
            end
          end
          return nil if definitely_serialization.nil? || definitely_serialization.strip.empty?
          literal = ZUB::StateLiteral.read(definitely_serialization)
          if literal.is_a?(Hash) && literal.key?(:tick_count)
            tick_count = literal[:tick_count]
            tick_count = tick_count.to_i if tick_count.is_a?(Float) && tick_count.finite? && tick_count == tick_count.to_i
            raise ArgumentError, "tick_count is #{tick_count.inspect}, not an Integer" unless tick_count.is_a?(Integer)
            # The game's tick runs only once the count is back at 0.
            if tick_count < -1
              raise ArgumentError, "tick_count is #{tick_count}, below -1: the game's tick would not run for " \
                                   "#{-1 - tick_count} ticks"
            end
          end
          loaded = ZUB::OpenEntity.parse_serialization_data(literal)
          Kernel.tick_count = tick_count if tick_count
          loaded
        rescue StandardError => e
          # A corrupt file can be large: quote only the part around the error.
          offset = e.is_a?(ZUB::StateLiteral::ParseError) ? e.offset : nil
          raise "Failed to eval: #{ZUB::StateLiteral.excerpt(definitely_serialization, offset)}. #{e}.\n" \
                "Serialization data may be corrupt."
        end
      end

      def parse_serialization_data(value)
        ZUB::Entity.parse_serialization_data(value)
      end

      private

      # True only when every byte reached the file; the hot reloader hears of
      # the write as it does for write_file.
      def __save_state_write__(file, text)
        written = @ffi_file.write(file, text)
        hotload_on_write_file(file) if written && respond_to?(:hotload_on_write_file, true)
        written == true
      rescue StandardError
        false
      end

      def __save_state_read__(file)
        return nil if file.empty?
        respond_to?(:read_file) ? read_file(file) : @ffi_file.read(file)
      rescue StandardError
        nil
      end

      def __serialization_too_large_help__
        if ZUB.const_defined?(:Help) && ZUB::Help.respond_to?(:serialization_too_large)
          ZUB::Help.serialization_too_large
        else
          "* WARNING:\nThe serialized state is longer than #{TOO_LARGE_LENGTH} characters. Saving and loading it " \
            "will be slow; consider keeping less in args.state.\n\n"
        end
      end
    end
  end
end
