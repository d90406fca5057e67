module ZUB
  # Input recording and replay. A recording keeps every live input the
  # bridge receives with the tick it arrived in and the seed; a replay resets
  # the game with that seed and feeds the inputs back at the same ticks.
  class Recording
    REPLAY_VERSION = "replay_version 2.0".freeze
    # A replay keeps each tick's inputs in one flat Array, five values an
    # input (id, name, value_1, value_2, value_count), ordered by id: a Hash
    # an input would cost several times the memory. replay_inputs(tick) gives
    # them as Hashes.
    INPUT_FIELDS = 5
    TOAST_TICKS = 300

    # The bridge methods a replay may call, each with what its two values
    # must be (kinds below): nothing else in a shared file reaches the
    # runtime. The values the call takes come first; :unused marks a value
    # it does not take, which counts only as a number. A line with another
    # value count, or a value its call cannot take, is refused with the file:
    # the call would raise at every step of the replay.
    INPUT_VALUES = {}
    [:key_down_raw, :key_up_raw].each { |name| INPUT_VALUES[name] = [:key_code, :modifier] }
    INPUT_VALUES[:mouse_move] = [:position, :position]
    INPUT_VALUES[:mouse_wheel] = [:wheel, :wheel]
    [:finger_down, :finger_move].each { |name| INPUT_VALUES[name] = [:touch_id, :touch_position] }
    [:mouse_button_pressed, :mouse_button_up].each { |name| INPUT_VALUES[name] = [:button, :unused] }
    INPUT_VALUES[:finger_up] = [:touch_id, :unused]
    INPUT_VALUES[:textinput] = [:text, :unused]
    %w[one two three four].each do |word|
      %w[key_down key_held key_up].each { |event| INPUT_VALUES[:"#{event}_player_#{word}"] = [:controller_key, :unused] }
    end
    (1..4).each do |player|
      %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |axis|
        INPUT_VALUES[:"#{axis}_player_#{player}"] = [:stick, :unused]
      end
    end
    INPUT_VALUES.freeze

    # Each call with the number of values it takes before the sender.
    REPLAYABLE = {}
    INPUT_VALUES.each { |name, kinds| REPLAYABLE[name] = kinds.count { |kind| kind != :unused } }
    REPLAYABLE.freeze

    INT32_MIN = -(1 << 31)
    INT32_MAX = (1 << 31) - 1
    # Kind => [whole numbers only, lowest, highest]: the ranges of what the
    # engine reports (SDL's 32-bit key codes and coordinates, 16 modifier
    # bits, 8-bit button numbers; a touch position is the bridge's 40-bit
    # packing of x and y). A whole Float where an Integer goes is taken as
    # that Integer. Controller keys must be keys the bridge names, text a
    # String (the reader sees to that).
    VALUE_KINDS = {
      key_code: [true, 0, INT32_MAX],
      modifier: [true, 0, 0xFFFF],
      button: [true, 0, 255],
      touch_id: [true, INT32_MIN, INT32_MAX],
      touch_position: [true, 0, (1 << 40) - 1],
      controller_key: [true, 0, 255],
      position: [false, INT32_MIN, INT32_MAX],
      wheel: [false, INT32_MIN, INT32_MAX],
      stick: [false, INT32_MIN, INT32_MAX]
    }.freeze

    # Per call, the Integers its two values take without a closer look:
    # [lowest, highest] of the first value's kind, then of the second's. A
    # kind that needs one (a controller key, text) has none ([1, 0]).
    INTEGER_RANGES = {}
    INPUT_VALUES.each do |name, kinds|
      INTEGER_RANGES[name] = kinds.map do |kind|
        if kind == :unused
          [-Float::INFINITY, Float::INFINITY]
        elsif kind == :controller_key || name == :textinput
          [1, 0]
        else
          VALUE_KINDS[kind][1, 2]
        end
      end.flatten.freeze
    end
    INTEGER_RANGES.freeze

    # The wheel's values add up in args.inputs.mouse until a game tick
    # clears them: bounded over the whole file, every sum stays exact, as an
    # Integer and as a Float.
    WHEEL_TOTAL_MAX = 1 << 53

    # One tick's inputs are ordered by counting while their ids span less
    # than this many times their number (see __sorted_by_id__).
    COUNTING_SPREAD = 4

    # The bytes of input lines read at once (see __parse_replay__).
    INPUT_BLOCK_BYTES = 65536

    STICK_FIELDS = [:left_analog_x_raw, :left_analog_y_raw, :right_analog_x_raw, :right_analog_y_raw,
                    :left_analog_x_perc, :left_analog_y_perc, :right_analog_x_perc, :right_analog_y_perc].map do |f|
      :"#{f}="
    end.freeze

    def initialize(runtime)
      @runtime = runtime
      @tick_count = 0
      @global_input_order = 1
      @is_recording = false
      @is_replaying = false
      @seed_number = nil
      @input_history = []
      @replay_file_name = nil
      @step_counts = true
      @loading_call = nil
    end

    # One step more, unless the step is one the count leaves out (see
    # __step_counts__).
    def tick
      @tick_count += 1 if @step_counts
    end

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def start(seed_number = nil)
      start_recording(seed_number)
    end

    def stop(file_name = nil)
      stop_recording(file_name)
    end

    def start_recording(seed_number = nil)
      unless seed_number
        @runtime.log "* ERROR:\nTo start recording, you must provide an integer value to\nseed random number generation.\n"
        __command__ "$recording.start SEED_NUMBER"
        return nil
      end
      if @is_recording
        @runtime.log "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n"
        __command__ "$recording.cancel"
        return nil
      end
      if @is_replaying
        @runtime.log "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n"
        return nil
      end
      @runtime.log_info "Recording has begun with RNG seed value set to #{seed_number}.\nTo stop recording use stop_recording(filename).\nThe recording will stop without saving a file if a filename is nil.\n"
      __command__ "$recording.stop 'replay.txt'"
      @runtime.__reset__
      __reset_inputs__
      @seed_number = seed_number
      @runtime.set_rng(seed_number)
      @tick_count = 0
      @global_input_order = 1
      @is_recording = true
      @input_history = []
      @runtime.notify!("Recording started. When completed, open the console to save it using $recording.stop FILE_NAME (or cancel).", TOAST_TICKS)
      nil
    end

    def record_input_history(name, value_1, value_2, value_count, _clear_cache = false)
      return nil if @is_replaying || !@is_recording
      @input_history << [name, value_1, value_2, value_count, @global_input_order, @tick_count]
      @global_input_order += 1
      nil
    end

    def stop_recording(file_name = nil)
      unless file_name
        @runtime.log "* ERROR:\nTo please specify a file name when calling:\n$recording.stop FILE_NAME\n\nIf you do NOT want to save the recording, call:\n$recording.cancel\n"
        __command__ "$recording.stop 'replay.txt'"
        return nil
      end
      unless @is_recording
        @runtime.log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
        __command__ "$recording.start"
        return nil
      end
      text = __replay_text__
      # A recording that could not be saved keeps running, so nothing of it
      # is lost and it can be saved under another name.
      unless __write__(file_name, text)
        @runtime.log "* ERROR:\nThe recording could not be saved to #{file_name}.\n"
        return nil
      end
      unless __write__("last_replay.txt", text)
        @runtime.log "* ERROR:\nThe recording could not be saved to last_replay.txt.\n"
      end
      @runtime.log_info "The recording has been saved successfully at #{file_name}. You can use start_replay(\"#{file_name}\") to replay the recording."
      __command__ "$replay.start '#{file_name}'"
      __end_recording__
      @runtime.notify!("Recording saved to #{file_name}. To replay it: $replay.start \"#{file_name}\".", TOAST_TICKS)
      @runtime.log_info "You can run the replay later on startup using: ./quovant mygame --replay #{file_name}"
      nil
    end

    def cancel
      __end_recording__
      @runtime.notify!("Recording cancelled.", TOAST_TICKS)
      nil
    end

    def start_replay(file_name = nil)
      unless file_name
        @runtime.log "* ERROR:\nPlease provide a file name to $recording.start.\n"
        __command__ "$replay.start 'replay.txt'"
        return nil
      end
      # Both would break: the seed would be refused and the recording would
      # stop capturing while the replay runs.
      if @is_recording
        @runtime.log "* ERROR:\nYou are currently recording, first stop or cancel the recording.\n"
        return nil
      end
      text = @runtime.read_file(file_name)
      unless text
        @runtime.log_error "* ERROR:\nThe replay file #{file_name} could not be read.\n"
        return false
      end
      first_end = text.index("\n") || text.length
      unless text[0, first_end].strip == REPLAY_VERSION
        raise "* ERROR:\nThe replay file #{file_name} is not compatible with this version of Quovant.\nPlease recreate the replay.\n"
      end
      # Read and checked in full before the game is touched.
      data = __parse_replay__(text, first_end + 1)
      text = nil
      @replay_file_name = file_name
      $replay_data = data
      @runtime.__reset__
      __reset_inputs__
      @runtime.set_rng(data[:seed])
      @tick_count = 0
      @global_input_order = 1
      @is_replaying = true
      @runtime.log_info "Replay has been started."
      @runtime.notify!("Replay started [#{@replay_file_name}].", TOAST_TICKS)
      true
    end

    def stage_replay_values
      # The first thing of every step: whether the step counts holds for the
      # whole of it, whatever it starts or loads.
      @step_counts = __step_counts__
      return nil unless @step_counts && @is_replaying
      data = $replay_data
      return nil unless data
      if data[:stopped_at] <= @tick_count
        stop_replay("Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter.")
        return nil
      end
      if @tick_count % 60 == 0
        @runtime.log_info "Replay ends in #{(data[:stopped_at] - @tick_count) / 60} second(s)."
      end
      inputs = data[:input_history][@tick_count]
      return nil unless inputs
      runtime = @runtime
      i = 0
      n = inputs.length
      begin
        while i < n
          name = inputs[i + 1]
          count = inputs[i + 4]
          if count >= 2
            runtime.send(name, inputs[i + 2], inputs[i + 3], :replay)
          elsif count == 1
            runtime.send(name, inputs[i + 2], :replay)
          else
            runtime.send(name, :replay)
          end
          i += INPUT_FIELDS
        end
      rescue Exception => e
        # Staged again at every step, the same input would raise for as long
        # as the replay lasts and the game would never tick: the replay ends
        # here, once, and the game goes on live.
        __replay_failed__(e, inputs[i], inputs[i + 1])
      end
      nil
    end

    # The replay's inputs of one tick as Hashes {id:, name:, value_1:,
    # value_2:, value_count:}, in the order they are replayed.
    def replay_inputs(tick)
      data = $replay_data
      flat = data && data[:input_history][tick]
      return [] unless flat
      result = []
      flat.each_slice(INPUT_FIELDS) do |id, name, value_1, value_2, value_count|
        result << { id: id, name: name, value_1: value_1, value_2: value_2, value_count: value_count }
      end
      result
    end

    def stop_replay(notification_message = "Replay has been stopped.")
      unless @is_replaying
        @runtime.log "* ERROR:\nNo replay is currently running. Call $replay.start FILE_NAME to start a replay.\n"
        __command__ "$replay.start 'replay.txt'"
        return nil
      end
      @runtime.log_info notification_message
      @is_replaying = false
      $replay_data = nil
      @tick_count = 0
      @global_input_order = 1
      $console.set_command_silent("$replay.start '#{@replay_file_name}'") if $console
      @runtime.__reset__
      __reset_inputs__(true)
      @runtime.notify!(notification_message, TOAST_TICKS)
      nil
    end

    # The recording's ticks are the steps the runtime runs, except in an
    # engine call the game spends waiting for the engine to load files (its
    # first load after a start from the command line, a reload, a file the
    # game requires) or, before it is ready, for anything: all its steps
    # count as one. A call that loads files runs one step at any speed (see
    # __sdl_tick__); a call before the game is ready may run as many as the
    # speed-up asks for, and would otherwise move every later input that
    # many steps against the game's ticks. At speed 1 each call is one step,
    # so files recorded so far keep their ticks. The steps a call leaves
    # uncounted stage nothing either, or a tick's inputs would be fed twice.
    def __step_counts__
      runtime = @runtime
      unless runtime.load_status != :ready || runtime.files_being_reloaded?
        @loading_call = nil
        return true
      end
      call = runtime.engine_calls
      return false if call && call == @loading_call
      @loading_call = call
      true
    end

    # The file text: header lines, then one inspect line per input.
    def __replay_text__
      text = "#{REPLAY_VERSION}\nstopped_at #{@tick_count}\nseed #{@seed_number}\nrecorded_at #{Time.now}\n"
      # What Array#inspect writes, at a third of its cost.
      @input_history.each do |name, value_1, value_2, value_count, order, tick|
        text << "[#{name.inspect}, #{value_1.inspect}, #{value_2.inspect}, #{value_count.inspect}, #{order}, #{tick}]\n"
      end
      text
    end

    def __write__(file_name, text)
      @runtime.write_file(file_name, text) ? true : false
    rescue Exception
      false
    end

    def __replay_failed__(exception, id, name)
      @runtime.log_error "* ERROR:\nThe replay #{@replay_file_name} stopped at tick #{@tick_count}: replaying its input #{id} (~#{name}~) raised\n#{exception.class}: #{exception.message}\nThe game now runs on live input.\n"
      stop_replay("Replay stopped after an error [#{@replay_file_name}].")
    ensure
      # Whatever stopping the replay ran into, it is over.
      @is_replaying = false
      $replay_data = nil
    end

    def __end_recording__
      @is_recording = false
      @input_history = []
      @runtime.__reset__
      __reset_inputs__(true)
      nil
    end

    def __command__(command)
      $console.set_command(command) if $console
    end

    # A replay starts from the same inputs the recording started from:
    # nothing pressed, held, moved or touched; connection and focus stay.
    # Every other reset here leaves nothing pressed either (a replay that
    # ends with a key down must not leave the game holding it), but keeps
    # where the mouse is (keep_position): only a start needs it at 0, 0.
    def __reset_inputs__(keep_position = false)
      inputs = @runtime.args.inputs
      mouse = inputs.mouse
      focus = mouse.has_focus
      position = [mouse.x, mouse.y, mouse.previous_x, mouse.previous_y]
      mouse.send(:initialize)
      mouse.has_focus = focus
      mouse.x, mouse.y, mouse.previous_x, mouse.previous_y = position if keep_position
      inputs.keyboard.clear
      inputs.controllers.each do |controller|
        controller.clear
        STICK_FIELDS.each { |setter| controller.send(setter, 0) }
      end
      inputs.touch.clear
      inputs.finger_one = nil
      inputs.finger_two = nil
      inputs.finger_left = nil
      inputs.finger_right = nil
      inputs.text.clear
      @runtime.send(:reset_touch_count) if @runtime.respond_to?(:reset_touch_count, true)
      @runtime.instance_variables.each do |ivar|
        name = ivar.to_s
        @runtime.remove_instance_variable(ivar) if name.start_with?("@previous_") && name.include?("_player_")
      end
      nil
    end

    # A bad line is quoted in part (a corrupt file may hold a line of
    # megabytes), with its number.
    def __corrupt__(line, number = nil)
      quoted = number ? "#{ZUB::StateLiteral.excerpt(line)} at line #{number}" : line
      raise "Replay data seems corrupt. I don't know how to parse #{quoted}."
    end

    # The lines after the first, from byte offset pos. Runs of input lines
    # are read a block of about INPUT_BLOCK_BYTES at a time by the engine's
    # literal reader (__read_inputs__); a block it cannot take whole, and
    # every other line, goes line by line: an input line to the literal
    # reader alone, then to the line reader (__parse_input__), which takes
    # what the literal reader would not or names the line at fault.
    # Each line is read once and leaves a few objects behind at most, so
    # the time grows with the file and no collection is needed meanwhile.
    def __parse_replay__(text, pos)
      history = {}
      unsorted = nil
      seed = nil
      stopped_at = nil
      recorded_at = nil
      wheel_totals = [0, 0]
      length = text.length
      lines = 1 # the version line
      # Up to this offset the lines go one at a time.
      by_line_until = -1
      literal = String.new
      while pos < length
        if pos > by_line_until && text.getbyte(pos) == 91 # "["
          block_end = pos + INPUT_BLOCK_BYTES
          block_end = text.index("\n", block_end) || length if block_end < length
          block_end = length if block_end > length
          # Without the file's last line feed.
          last = block_end == length && text.getbyte(length - 1) == 10 ? length - 1 : block_end
          read = __read_inputs__(text[pos, last - pos], literal, history, wheel_totals, unsorted ||= {})
          if read
            lines += read
            pos = block_end + 1
            next
          end
          by_line_until = block_end
        end
        lines += 1
        line_end = text.index("\n", pos) || length
        l = text[pos, line_end - pos]
        pos = line_end + 1
        l = l.chomp if l.end_with?("\r")
        if l.start_with?("[")
          # The literal reader first, as for a block: a line reads to the
          # same values whichever way its block went.
          next if __read_inputs__(l, literal, history, wheel_totals, unsorted ||= {})
          tick = __parse_input__(l, history, lines, wheel_totals)
          (unsorted ||= {})[tick] = true if tick
        elsif l.start_with?("seed ") || l.start_with?("stopped_at ")
          number = __integer__(l.split(" ").last)
          __corrupt__(l, lines) unless number
          l.start_with?("seed ") ? seed = number : stopped_at = number
        elsif l.start_with?("recorded_at")
          recorded_at = l.split(" ")[1..-1].join(" ")
        elsif !l.strip.empty? && !l.start_with?("replay_version")
          __corrupt__(l, lines)
        end
      end
      literal.clear
      __corrupt__("a replay without a \"stopped_at\" line") unless stopped_at
      __corrupt__("a replay without a \"seed\" line") unless seed
      # Files written here are in order; only ticks read out of order sort.
      unsorted.each_key { |tick| history[tick] = __sorted_by_id__(history[tick]) } if unsorted
      { input_history: history, seed: seed, stopped_at: stopped_at, recorded_at: recorded_at }
    end

    # Input lines (block: lines without their last line feed) read as one
    # Array literal, written into literal (one String for every block, so
    # each block's text is let go at once, not left to the collector, which
    # counts objects, not bytes). Answers the number of lines when every one
    # is an input whose values its call takes (they are then added to their
    # ticks, out of order ticks marked in unsorted), else nil, and nothing is
    # added: the block is left to the line reader, which refuses what is
    # wrong with the line's number, or takes what the literal reader would
    # not.
    def __read_inputs__(block, literal, history, wheel_totals, unsorted)
      return nil unless Object.const_defined?(:FFI) && FFI.respond_to?(:read_state_literal)
      literal.clear
      literal << "[" << block << "]"
      literal.tr!("\n", ",")
      rows = begin
        FFI.read_state_literal(literal, StateLiteral::ParseError)
      rescue Exception
        return nil
      end
      n = rows.length
      # Two inputs on one line, or a line of none, are the line reader's.
      return nil unless n == block.count("\n") + 1
      wheel_x = wheel_totals[0]
      wheel_y = wheel_totals[1]
      i = 0
      while i < n
        row = rows[i]
        return nil unless row.is_a?(Array) && row.length == 6
        name = row[0]
        kinds = INPUT_VALUES[name]
        return nil unless kinds
        ranges = INTEGER_RANGES[name]
        value_1 = row[1]
        unless value_1.is_a?(Integer) && value_1 >= ranges[0] && value_1 <= ranges[1]
          if name == :textinput
            return nil unless value_1.is_a?(String)
          else
            value_1 = __read_value__(kinds[0], value_1)
          end
        end
        value_2 = row[2]
        value_2 = __read_value__(kinds[1], value_2) unless value_2.is_a?(Integer) && value_2 >= ranges[2] &&
                                                           value_2 <= ranges[3]
        count = row[3]
        id = row[4]
        tick = row[5]
        return nil unless !value_1.nil? && !value_2.nil? && count.is_a?(Integer) && count == REPLAYABLE[name] &&
                          id.is_a?(Integer) && id >= 0 && tick.is_a?(Integer) && tick >= 0
        if name == :mouse_wheel
          wheel_x += value_1.abs
          wheel_y += value_2.abs
          return nil if wheel_x > WHEEL_TOTAL_MAX || wheel_y > WHEEL_TOTAL_MAX
        end
        row[1] = value_1
        row[2] = value_2
        i += 1
      end
      wheel_totals[0] = wheel_x
      wheel_totals[1] = wheel_y
      i = 0
      while i < n
        row = rows[i]
        id = row[4]
        tick = row[5]
        inputs = history[tick]
        if inputs
          unsorted[tick] = true if inputs[-INPUT_FIELDS] > id
          inputs << id << row[0] << row[1] << row[2] << row[3]
        else
          # Most ticks hold one input: its row, rearranged in place, becomes
          # the tick's Array, and reading leaves next to nothing behind.
          row[4] = row[3]
          row[3] = row[2]
          row[2] = row[1]
          row[1] = row[0]
          row[0] = id
          row.pop
          history[tick] = row
        end
        i += 1
      end
      n
    end

    # What the literal reader gave as a value of this kind, or nil when the
    # kind cannot take it (numbers only, and finite).
    def __read_value__(kind, value)
      return nil unless value.is_a?(Integer) || (value.is_a?(Float) && !value.nan? && !value.infinite?)
      __value__(kind, value)
    end

    # One tick's inputs (a flat Array, INPUT_FIELDS values an input) ordered
    # by id, inputs of equal ids in file order, whatever the order they came
    # in. Ids close together (a recording's are consecutive) are placed by
    # counting, in linear time; ids spread wider sort with a block, in
    # n log n time.
    def __sorted_by_id__(flat)
      n = flat.length
      count = n / INPUT_FIELDS
      low = high = flat[0]
      i = INPUT_FIELDS
      while i < n
        id = flat[i]
        low = id if id < low
        high = id if id > high
        i += INPUT_FIELDS
      end
      order = Array.new(count)
      if high - low < COUNTING_SPREAD * count
        # starts[slot]: where the first input of id low + slot goes.
        span = high - low + 1
        starts = Array.new(span + 1, 0)
        i = 0
        while i < n
          starts[flat[i] - low + 1] += 1
          i += INPUT_FIELDS
        end
        slot = 1
        while slot <= span
          starts[slot] += starts[slot - 1]
          slot += 1
        end
        k = 0
        while k < count
          slot = flat[k * INPUT_FIELDS] - low
          order[starts[slot]] = k
          starts[slot] += 1
          k += 1
        end
      else
        k = 0
        while k < count
          order[k] = k
          k += 1
        end
        order.sort! do |a, b|
          c = flat[a * INPUT_FIELDS] <=> flat[b * INPUT_FIELDS]
          c == 0 ? a <=> b : c
        end
      end
      sorted = []
      order.each do |k|
        at = k * INPUT_FIELDS
        sorted << flat[at] << flat[at + 1] << flat[at + 2] << flat[at + 3] << flat[at + 4]
      end
      sorted
    end

    # ":key_down_raw" (as the line holds it) to the method's Symbol: interning
    # a name is slow here and every line has one.
    NAME_BY_TEXT = {}
    REPLAYABLE.each_key { |name| NAME_BY_TEXT[":#{name}"] = name }
    NAME_BY_TEXT.freeze

    # "[:name, value_1, value_2, value_count, order, tick]" (line number of
    # the file) appended to its tick's inputs; the tick when it came after a
    # higher order, else nil. Numbers stay Integers when written as
    # integers; only textinput's first value is a String, read back as a
    # literal. Each value must be one its call takes (INPUT_VALUES), order
    # and tick not negative; wheel_totals adds up the wheel's values.
    def __parse_input__(l, history, number, wheel_totals)
      __corrupt__(l, number) unless l.end_with?("]")
      body = l[1, l.length - 2]
      if body.start_with?(":textinput,")
        rest = body[11, body.length - 11].lstrip
        text, rest = __string_literal__(rest)
        __corrupt__(l, number) unless text && rest.start_with?(",")
        fields = [":textinput", text] + rest[1, rest.length - 1].split(",")
      else
        fields = body.split(",")
      end
      __corrupt__(l, number) unless fields.length == 6
      name = NAME_BY_TEXT[fields[0]] || NAME_BY_TEXT[fields[0].strip]
      __corrupt__(l, number) unless name
      kinds = INPUT_VALUES[name]
      value_1 = name == :textinput ? fields[1] : __value__(kinds[0], __number__(fields[1]))
      value_2 = __value__(kinds[1], __number__(fields[2]))
      value_count = __integer__(fields[3])
      id = __integer__(fields[4])
      tick = __integer__(fields[5])
      __corrupt__(l, number) if value_1.nil? || value_2.nil? || value_count.nil? || id.nil? || tick.nil?
      __corrupt__(l, number) unless value_count == REPLAYABLE[name] && id >= 0 && tick >= 0
      if name == :mouse_wheel
        wheel_totals[0] += value_1.abs
        wheel_totals[1] += value_2.abs
        __corrupt__(l, number) if wheel_totals[0] > WHEEL_TOTAL_MAX || wheel_totals[1] > WHEEL_TOTAL_MAX
      end
      inputs = (history[tick] ||= [])
      out_of_order = !inputs.empty? && inputs[-INPUT_FIELDS] > id
      inputs << id << name << value_1 << value_2 << value_count
      out_of_order ? tick : nil
    end

    # A number (nil when there is none) as a value of this kind, or nil when
    # the kind cannot take it.
    def __value__(kind, value)
      return value if value.nil? || kind == :unused
      whole, low, high = VALUE_KINDS[kind]
      return nil unless value >= low && value <= high
      if whole && !value.is_a?(Integer)
        return nil unless value == value.floor
        value = value.to_i
      end
      return nil if kind == :controller_key && !Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.key?(value)
      value
    end

    # Integer text only (blanks around it allowed); nil for anything else.
    def __integer__(text)
      Integer(text)
    rescue Exception
      nil
    end

    def __number__(text)
      Integer(text)
    rescue Exception
      begin
        value = Float(text)
        value.nan? || value.infinite? ? nil : value
      rescue Exception
        nil
      end
    end

    ESCAPES = { "n" => "\n", "t" => "\t", "r" => "\r", "e" => "\e", "a" => "\a", "b" => "\b",
                "f" => "\f", "v" => "\v", "s" => " ", "0" => "\0" }.freeze

    # A double-quoted literal as inspect writes it, at the start of text:
    # [the String, the text after it], or nil when it is not one.
    def __string_literal__(text)
      return nil unless text.start_with?("\"")
      out = ""
      i = 1
      n = text.length
      while i < n
        c = text[i]
        if c == "\""
          return [out, text[i + 1, n - i - 1]]
        elsif c == "\\"
          e = text[i + 1]
          return nil unless e
          if e == "x"
            hex = text[i + 2, 2]
            return nil unless hex && hex.length == 2 && hex.to_i(16).to_s(16).rjust(2, "0") == hex.downcase
            out << hex.to_i(16).chr
            i += 4
          else
            out << (ESCAPES[e] || e)
            i += 2
          end
        else
          out << c
          i += 1
        end
      end
      nil
    end
  end

  class Replay
    def self.start(file_name = nil)
      $recording.start_replay(file_name)
    end

    def self.stop
      $recording.stop_replay
    end
  end
end
