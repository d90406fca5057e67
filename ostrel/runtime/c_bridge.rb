module ZUB
  class Runtime
    # Receives everything the engine reports about devices and about itself
    # and turns it into args.inputs, args.grid, args.events and the console.
    #
    # Input methods take a trailing sender that the engine never passes and
    # the replay passes as :replay. While a replay runs, live input is
    # dropped so it cannot disturb the replay; every live event is recorded
    # before it changes args.inputs.
    module CBridge
      RAW_CONTROLLER_KEY_LOOKUP = {
        1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start, 14 => :b, 15 => :a,
        16 => :x, 17 => :y, 18 => :l1, 19 => :r1, 20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2,
        24 => :directional_up, 25 => :directional_down, 26 => :directional_left,
        27 => :directional_right, 28 => :select, 29 => :home
      }.freeze

      PLAYER_WORDS = %w[one two three four].freeze
      CONTROLLER_EVENTS = { key_down: :activate_down, key_held: :activate_held, key_up: :activate_up }.freeze

      # A touch position rides in one recorded value: x and y, each offset
      # into 0 .. 2**20 - 1, packed into 40 bits (exact as a Float too).
      TOUCH_PACK_BITS = 20
      TOUCH_PACK_OFFSET = 1 << (TOUCH_PACK_BITS - 1)
      TOUCH_PACK_MAX = (1 << TOUCH_PACK_BITS) - 1

      attr_reader :current_framerate_calc, :current_framerate_render

      # Frame rates, log, sizes, poses.

      def current_fps(simulation_fps, rendering_fps)
        @current_framerate_calc = simulation_fps
        @current_framerate_render = rendering_fps
        nil
      end

      def new_log_entry(level, ticks, subsystem, str)
        @console.add_text(str, level) if @console
        nil
      end

      def background_color
        args.outputs.background_color
      end

      def device_and_render_sizes(allscreen_left, allscreen_right, allscreen_top, allscreen_bottom,
                                  allscreen_width, allscreen_height, allscreen_offset_x, allscreen_offset_y,
                                  native_width, native_height, native_scale, native_scale_enum)
        grid = __grid__
        return nil unless grid
        grid.allscreen_left = allscreen_left
        grid.allscreen_right = allscreen_right
        grid.allscreen_top = allscreen_top
        grid.allscreen_bottom = allscreen_bottom
        grid.allscreen_width = allscreen_width
        grid.allscreen_height = allscreen_height
        grid.allscreen_offset_x = allscreen_offset_x
        grid.allscreen_offset_y = allscreen_offset_y
        grid.native_width = native_width
        grid.native_height = native_height
        grid.native_scale = native_scale
        grid.native_scale_enum = native_scale_enum
        nil
      end

      def set_resize_occurred(value)
        # A resize stays reported until a game tick has run with it: steps
        # that do not call the game's tick (a step run twice, paused,
        # loading files) would otherwise lose it.
        @resize_unseen = true if value
        value = true if @resize_unseen
        events = args.events
        if events.is_a?(Hash)
          events[:resize_occurred] = value
        elsif events
          events.resize_occurred = value
        end
        value
      end

      def left_controller_position(x, y, z, orientation_x, orientation_y, orientation_z)
        __set_pose__(args.inputs.controller_one.left_hand, x, y, z, orientation_x, orientation_y, orientation_z)
      end

      def right_controller_position(x, y, z, orientation_x, orientation_y, orientation_z)
        __set_pose__(args.inputs.controller_one.right_hand, x, y, z, orientation_x, orientation_y, orientation_z)
      end

      def headset_position(x, y, z, orientation_x, orientation_y, orientation_z)
        __set_pose__(args.inputs.headset, x, y, z, orientation_x, orientation_y, orientation_z)
      end

      # Touch. A replayed touch comes back as (id, packed position, :replay).

      def finger_down(touchid, touchx, touchy, sender = false)
        touch = __touch_event__(:finger_down, touchid, touchx, touchy, sender)
        return nil unless touch
        touchid, touchx, touchy = touch
        x = untransform_mouse_x(touchx)
        y = untransform_mouse_y(touchy)
        inputs = args.inputs
        finger = (inputs.touch[touchid] ||= FingerTouch.new)
        finger.down_at = Kernel.tick_count
        finger.touch_order = increase_touch_count
        finger.global_down_at = Kernel.global_tick_count
        __move_finger__(inputs, finger, x, y)
      end

      def finger_move(touchid, touchx, touchy, sender = false)
        touch = __touch_event__(:finger_move, touchid, touchx, touchy, sender)
        return nil unless touch
        touchid, touchx, touchy = touch
        inputs = args.inputs
        finger = inputs.touch[touchid]
        return nil unless finger
        __move_finger__(inputs, finger, untransform_mouse_x(touchx), untransform_mouse_y(touchy))
      end

      def finger_up(touchid, sender = false)
        return nil if __live_input_ignored__(sender)
        touchid = __touch_id__(touchid)
        __record__(:finger_up, touchid, 0, 1)
        inputs = args.inputs
        finger = inputs.touch[touchid]
        if finger
          middle = __touch_middle_x__
          if finger.x < middle
            inputs.finger_left = nil
          elsif finger.x > middle
            inputs.finger_right = nil
          end
          inputs.touch.delete(touchid)
          inputs.finger_one = nil if finger.touch_order == 0
          inputs.finger_two = nil if finger.touch_order == 1
        end
        if inputs.touch.empty?
          reset_touch_count
          inputs.finger_one = nil
          inputs.finger_two = nil
          inputs.finger_left = nil
          inputs.finger_right = nil
        end
        nil
      end

      # Mouse.

      def mouse_move_relative(mousex, mousey, relative_x, relative_y, sender = false)
        return nil if __live_input_ignored__(sender)
        __record__(:mouse_move, mousex, mousey, 2)
        x = untransform_mouse_x(mousex)
        y = untransform_mouse_y(mousey)
        mouse = args.inputs.mouse
        mouse.moved = true
        mouse.previous_x = x if mouse.previous_x.nil?
        mouse.previous_y = y if mouse.previous_y.nil?
        mouse.x = x
        mouse.y = y
        # Always the difference of game positions, whatever the engine said.
        mouse.relative_x = x - mouse.previous_x
        mouse.relative_y = y - mouse.previous_y
        mouse.previous_x = x
        mouse.previous_y = y
        mouse.moved_at = Kernel.tick_count
        mouse.global_moved_at = Kernel.global_tick_count
        nil
      end

      def mouse_move(mousex, mousey, sender = false)
        mouse_move_relative(mousex, mousey, 0, 0, sender)
      end

      def update_mouse_buttons(newbuttons)
        mouse = args.inputs.mouse
        bits = newbuttons.to_i
        mouse.button_bits = bits
        mouse.button_left = bits & 1 != 0
        mouse.button_middle = bits & 2 != 0
        mouse.button_right = bits & 4 != 0
        mouse.button_x1 = bits & 8 != 0
        mouse.button_x2 = bits & 16 != 0
        nil
      end

      def mouse_button_pressed(button, sender = false)
        return nil if __live_input_ignored__(sender)
        __record__(:mouse_button_pressed, button, 0, 1)
        mouse = args.inputs.mouse
        update_mouse_buttons(mouse.button_bits.to_i | __button_bit__(button))
        mouse.click = MousePoint.new(mouse.x, mouse.y)
        print_help_when_mouse_clicked
        nil
      end

      def mouse_button_up(button, sender = false)
        return nil if __live_input_ignored__(sender)
        __record__(:mouse_button_up, button, 0, 1)
        mouse = args.inputs.mouse
        update_mouse_buttons(mouse.button_bits.to_i & ~__button_bit__(button))
        mouse.up = MousePoint.new(mouse.x, mouse.y)
        nil
      end

      def mouse_pressed(mousex, mousey, sender = false)
        mouse_button_pressed(1, sender)
      end

      def mouse_up(mousex, mousey, sender = false)
        mouse_button_up(1, sender)
      end

      # The flag is kept, not applied. A replayed wheel event comes back as
      # (x, y, :replay): the recording has no room for the flag.
      def mouse_wheel(x, y, inverted = false, sender = false)
        if inverted == :replay
          inverted = false
          sender = :replay
        end
        return nil if __live_input_ignored__(sender)
        __record__(:mouse_wheel, x, y, 2)
        mouse = args.inputs.mouse
        if mouse.wheel.nil?
          mouse.wheel = { x: x, y: y, inverted: inverted, created_at: Kernel.tick_count,
                          global_created_at: Kernel.global_tick_count }
        else
          mouse.wheel[:x] += x
          mouse.wheel[:y] += y
        end
        mouse.wheel[:created_at] = Kernel.tick_count
        mouse.wheel[:global_created_at] = Kernel.global_tick_count
        nil
      end

      def print_help_when_mouse_clicked
        mouse = args.inputs.mouse
        mouse.click
        mouse.previous_click
        nil
      end

      # Window-space game units to the game's coordinate system.
      # Without a grid the origin is the bottom left.
      def untransform_mouse_x(x)
        grid = __grid__
        grid && grid.respond_to?(:untransform_x) ? grid.untransform_x(x) : x
      end

      def untransform_mouse_y(y)
        grid = __grid__
        return grid.untransform_y(y) if grid && grid.respond_to?(:untransform_y)
        (logical_height || 720) - y
      end

      # Keyboard and text.

      # Text is recorded whole and, during a replay, only the replay's text
      # is typed.
      def textinput(str, sender = false)
        return nil if __live_input_ignored__(sender)
        __record__(:textinput, str, 0, 1)
        args.inputs.text << str
        nil
      end

      def key_down_raw(raw_key, modifier, sender = false)
        recording = @recording
        if recording && recording.is_replaying? && sender != :replay
          # Only the console's toggle keys get through, and they end the replay.
          first = KeyboardKeys.char_to_method(KeyboardKeys.char_with_shift(raw_key, modifier), raw_key).first
          toggle_keys = @console ? @console.console_toggle_keys : []
          return nil unless toggle_keys.include?(:"#{first}!")
          recording.stop_replay
        end
        __record__(:key_down_raw, raw_key, modifier, 2, true)
        key_down_in_game(raw_key.to_i, modifier)
      end

      def key_up_raw(raw_key, modifier, sender = false)
        return nil if __live_input_ignored__(sender)
        __record__(:key_up_raw, raw_key, modifier, 2)
        key_up_in_game(raw_key.to_i, modifier)
      end

      def key_down_in_game(raw_key, modifier)
        names = KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil unless names
        keyboard = args.inputs.keyboard
        keyboard.modifiers = modifier.to_i
        keyboard.key_down.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        keyboard.key_down.raw_key = raw_key
        # A held key released since the last tick and pressed again is a new
        # press; repeats of a key still held press nothing.
        held = keyboard.key_held.truthy_keys.reject { |name| keyboard.__released_last__?(name) }
        keyboard.key_down.set((names - held).uniq)
        keyboard.__note_press__(names, modifier)
        nil
      end

      # A release lets go of every name the key can have produced, with or
      # without shift, so a key pressed with shift and released after it is
      # not left held; modifiers still held are not released with it.
      def key_up_in_game(raw_key, modifier, sender = false)
        names = KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil unless names
        own = KeyboardKeys.char_to_method(KeyboardKeys.char_with_shift(raw_key, 0), raw_key) +
              KeyboardKeys.char_to_method(KeyboardKeys.char_with_shift(raw_key, 1), raw_key)
        held_modifiers = [:alt, :meta, :control, :shift] - own
        released = (names + own - held_modifiers).uniq
        keyboard = args.inputs.keyboard
        keyboard.modifiers = modifier.to_i
        keyboard.key_up.set(released)
        keyboard.__note_release__(released)
        nil
      end

      def window_keyboard_focus_changed(gained)
        args.inputs.keyboard.has_focus = gained
        nil
      end

      def window_mouse_focus_changed(gained)
        args.inputs.mouse.has_focus = gained
        nil
      end

      # Controllers.

      def controller_key_event(player_num, raw_key, event, sender = false)
        return nil if __live_input_ignored__(sender)
        player = player_num.to_i
        action = CONTROLLER_EVENTS[event]
        unless action && player >= 1 && player <= 4
          raise "  * ERROR:\n  Layout#set_key failed for player_num: #{player_num}, raw_key: #{raw_key}, event: #{event}.\n\n"
        end
        label = RAW_CONTROLLER_KEY_LOOKUP.fetch(raw_key.to_i)
        __record__(:"#{event}_player_#{PLAYER_WORDS[player - 1]}", raw_key, 0, 1)
        args.inputs.controllers[player - 1].send(action, label)
        nil
      end

      def controller_key_down(player_num, raw_key, sender = false)
        controller_key_event(player_num, raw_key, :key_down, sender)
      end

      def controller_key_held(player_num, raw_key, sender = false)
        controller_key_event(player_num, raw_key, :key_held, sender)
      end

      def controller_key_up(player_num, raw_key, sender = false)
        controller_key_event(player_num, raw_key, :key_up, sender)
      end

      PLAYER_WORDS.each_with_index do |word, index|
        player = index + 1
        define_method(:"key_down_player_#{word}") { |raw_key, sender = false| controller_key_down(player, raw_key, sender) }
        define_method(:"key_held_player_#{word}") { |raw_key, sender = false| controller_key_held(player, raw_key, sender) }
        define_method(:"key_up_player_#{word}") { |raw_key, sender = false| controller_key_up(player, raw_key, sender) }
        define_method(:"controller_#{word}_connected") do
          args.inputs.controllers[index].connected = true
          nil
        end
        define_method(:"controller_#{word}_disconnected") do
          args.inputs.controllers[index].connected = false
          nil
        end
      end

      # The sixteen stick calls come every tick: their names are made once
      # here (interning a name is a slow search in this interpreter).
      StickCall = Struct.new(:name, :axis, :player, :previous, :raw_setter, :perc_setter, :y_axis)
      (1..4).each do |player|
        %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |axis|
          name = :"#{axis}_player_#{player}"
          call = StickCall.new(name, axis, player, :"@previous_#{name}", :"#{axis}_raw=", :"#{axis}_perc=",
                               axis.end_with?("_y")).freeze
          define_method(name) { |value, sender = false| __stick__(call, value, sender) }
        end
      end

      # Steps of 0.25: 7999 gives 0.0, 8000 0.25, 32767 1.0.
      def analog_to_perc(value)
        __truncate_to_step__(value, 8000) / 8000 / 4.0
      end

      # Raw joysticks go to the controller configuration screen.

      def rawjoystick_connected(jid, joystickname, guid)
        @controller_config.rawjoystick_connected(jid, joystickname, guid) if @controller_config
      end

      def rawjoystick_disconnected(jid)
        @controller_config.rawjoystick_disconnected(jid) if @controller_config
      end

      def rawjoystick_axis(jid, axis, value)
        @controller_config.rawjoystick_axis(jid, axis, value) if @controller_config
      end

      def rawjoystick_hat(jid, hat, value)
        @controller_config.rawjoystick_hat(jid, hat, value) if @controller_config
      end

      def rawjoystick_button(jid, button, pressed)
        @controller_config.rawjoystick_button(jid, button, pressed) if @controller_config
      end

      private

      # Touch numbering of one gesture: 0, 1, 2 ... until every finger is up.
      def increase_touch_count
        @current_touch_count ||= 0
        order = @current_touch_count
        @current_touch_count += 1
        order
      end

      def reset_touch_count
        @current_touch_count = 0
      end

      def __live_input_ignored__(sender)
        recording = @recording
        recording && recording.is_replaying? && sender != :replay
      end

      def __record__(name, value_1, value_2, value_count, clear_cache = false)
        @recording.record_input_history(name, value_1, value_2, value_count, clear_cache) if @recording
      end

      def __grid__
        args.respond_to?(:grid) ? args.grid : nil
      end

      def __set_pose__(target, x, y, z, orientation_x, orientation_y, orientation_z)
        target[:position][:x] = x
        target[:position][:y] = y
        target[:position][:z] = z
        target[:orientation][:x] = orientation_x
        target[:orientation][:y] = orientation_y
        target[:orientation][:z] = orientation_z
        nil
      end

      def __button_bit__(button)
        b = button.to_i
        b >= 1 && b <= 32 ? 1 << (b - 1) : 0
      end

      # Toward zero, in whole steps: 1999 -> 1000 for a step of 1000.
      def __truncate_to_step__(value, step)
        v = value.to_i
        q = v.abs / step * step
        v < 0 ? -q : q
      end

      def __stick__(call, value, sender)
        return nil if __live_input_ignored__(sender)
        value = __truncate_to_step__(value, 1000)
        return nil if instance_variable_get(call.previous) == value
        instance_variable_set(call.previous, value)
        __record__(call.name, value, 0, 1)
        controller = args.inputs.controllers[call.player - 1]
        # Up is positive in the game's coordinates.
        stored = call.y_axis ? -value : value
        controller.send(call.raw_setter, stored)
        controller.send(call.perc_setter, analog_to_perc(stored))
        nil
      end

      # The middle of the screen in game coordinates splits left and right
      # fingers (landscape or portrait, whatever the origin).
      def __touch_middle_x__
        untransform_mouse_x((logical_width || 1280) / 2)
      end

      def __assign_finger_shortcuts__(inputs, finger)
        inputs.finger_one = finger if finger.touch_order == 0
        inputs.finger_two = finger if finger.touch_order == 1
        middle = __touch_middle_x__
        spot = { x: finger.x, y: finger.y, w: 1, h: 1 }
        if finger.x < middle
          inputs.finger_left = spot
        elsif finger.x > middle
          inputs.finger_right = spot
        end
      end

      # What finger_down and finger_move share before they touch a finger:
      # the recorded [touch id, x, y] in window coordinates, or nil while a
      # replay ignores live input.
      def __touch_event__(name, touchid, touchx, touchy, sender)
        touchx, touchy, sender = __unpack_touch__(touchx, touchy, sender)
        return nil if __live_input_ignored__(sender)
        touchid = __touch_id__(touchid)
        __record__(name, touchid, __pack_touch__(touchx, touchy), 2)
        [touchid, touchx, touchy]
      end

      # x and y in game coordinates.
      def __move_finger__(inputs, finger, x, y)
        finger.moved = true
        finger.moved_at = Kernel.tick_count
        finger.x = x
        finger.y = y
        finger.global_moved_at = Kernel.global_tick_count
        __assign_finger_shortcuts__(inputs, finger)
        nil
      end

      # Replayed ids come back as Floats.
      def __touch_id__(touchid)
        touchid.is_a?(Float) ? touchid.to_i : touchid
      end

      def __pack_touch__(x, y)
        px = (x.to_i + TOUCH_PACK_OFFSET).clamp(0, TOUCH_PACK_MAX)
        py = (y.to_i + TOUCH_PACK_OFFSET).clamp(0, TOUCH_PACK_MAX)
        (px << TOUCH_PACK_BITS) | py
      end

      def __unpack_touch__(touchx, touchy, sender)
        return [touchx, touchy, sender] unless touchy == :replay
        packed = touchx.to_i
        [(packed >> TOUCH_PACK_BITS) - TOUCH_PACK_OFFSET, (packed & TOUCH_PACK_MAX) - TOUCH_PACK_OFFSET, :replay]
      end
    end
  end
end
