module ZUB
  class Controller
    # The screen that teaches the runtime a joystick SDL does not know: it
    # asks for each controller part in turn, captures the raw button, hat or
    # axis that answers, lets the player try the result and hands SDL a
    # game-controller mapping for it. The game's tick waits meanwhile.
    class Config
      # [x, y, prompt name, mapping name]: where the highlight sits on the
      # controller picture, what the player is asked for, SDL's mapping key.
      PARTS = [
        [919, 282, "A button", "a"],
        [960, 323, "B button", "b"],
        [878, 323, "X button", "x"],
        [919, 365, "Y button", "y"],
        [433, 246, "left stick left", "-leftx"],
        [497, 246, "left stick right", "+leftx"],
        [466, 283, "left stick up", "-lefty"],
        [466, 218, "left stick down", "+lefty"],
        [466, 246, "left stick button", "leftstick"],
        [741, 246, "right stick left", "-rightx"],
        [802, 246, "right stick right", "+rightx"],
        [773, 283, "right stick up", "-righty"],
        [773, 218, "right stick down", "+righty"],
        [772, 246, "right stick button", "rightstick"],
        [263, 465, "left shoulder button", "leftshoulder"],
        [263, 503, "left trigger", "lefttrigger"],
        [977, 465, "right shoulder button", "rightshoulder"],
        [977, 503, "right trigger", "righttrigger"],
        [318, 365, "D-pad up", "dpup"],
        [360, 322, "D-pad right", "dpright"],
        [318, 280, "D-pad down", "dpdown"],
        [275, 322, "D-pad left", "dpleft"],
        [570, 402, "select/back button", "back"],
        [619, 448, "guide/home button", "guide"],
        [669, 402, "start button", "start"]
      ].freeze

      # An axis counts once it went this far from where it started and came
      # back within the second distance.
      AXIS_FAR = 16000
      AXIS_BACK = 10000
      NEGATIVE_HALVES = ["-leftx", "-lefty", "-rightx", "-righty"].freeze
      # The parts that ask for a stick pushed one way: "-leftx" to "+righty".
      STICK_PARTS = PARTS.each_index.select { |i| "+-".include?(PARTS[i][3][0]) }.freeze
      PICTURE = "quovant-controller.png".freeze
      HELP_Y = 90
      HELP_BAND_H = 34
      NOTHING_BOUND = "Nothing is bound yet, so there is nothing to save: press [ESCAPE] to reconfigure.".freeze

      attr_reader :raw_joysticks, :target, :bindings, :used_bindings, :current_part, :fading,
                  :playing_around, :joystick_state, :part_alpha

      def initialize(runtime)
        @runtime = runtime
        @raw_joysticks = {}
        @target = nil
        @animation_duration = 1.5.seconds
        @toggled_at = 0
        @fading = 0
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = nil
        @bindings = {}
        @used_bindings = {}
        @playing_around = false
        @parts = PARTS
        __reset_joystick_state__
      end

      def should_tick?
        @target ? true : false
      end

      def rawjoystick_connected(jid, joystickname, guid)
        return nil if jid < 0
        @raw_joysticks[jid] = { name: joystickname, guid: guid }
        nil
      end

      # A target unplugged mid-way would leave the game waiting until
      # escape: it fades out and is forgotten like an ignored one.
      def rawjoystick_disconnected(jid)
        return nil if jid < 0
        if @target && @target[0] == jid
          @runtime.ffi_misc.close_raw_joystick(jid)
          @target[0] = -1
          __start_fade__(-1)
          @playing_around = false
          return nil
        end
        return nil unless @raw_joysticks.key?(jid)
        @raw_joysticks.delete(jid)
        @runtime.ffi_misc.close_raw_joystick(jid)
        nil
      end

      # While the player tries the mapping, input only lights up the parts
      # it is bound to; it binds nothing.
      def rawjoystick_axis(jid, axis, value)
        return nil unless __accepts__(jid)
        axes = @joystick_state[:axes]
        state = (axes[axis] ||= { moving: false, startingval: 0, currentval: 0, farthestval: 0 })
        state[:currentval] = value
        unless state[:moving]
          state[:moving] = true
          state[:startingval] = value
          state[:farthestval] = value
        end
        current = (value - state[:startingval]).abs
        farthest = (state[:farthestval] - state[:startingval]).abs
        if current > farthest
          state[:farthestval] = value
          farthest = current
        end
        return nil if @playing_around
        if STICK_PARTS.include?(@current_part)
          moved_to = __stick_push__(state, value)
        elsif farthest >= AXIS_FAR && current <= AXIS_BACK
          moved_to = state[:farthestval]
          # Every attempt, accepted or refused, starts the next one afresh:
          # a refused direction kept as the farthest would outweigh a push
          # the other way for ever.
          state[:farthestval] = state[:startingval]
        end
        next_part if moved_to && set_binding(moved_to < 0 ? "-a#{axis}" : "+a#{axis}")
        nil
      end

      # A part that asks for a stick pushed one way binds the push: the
      # stick going at least AXIS_FAR out from the centre, where a stick
      # rests, and back within AXIS_BACK of it; the farthest value on the
      # side it went out to, or nil while there is no such push. Other parts
      # measure from where the axis was first seen, which for a trigger is
      # its rest at an end; a stick first seen held out has no such rest, and
      # going back to the centre is the push it was held for. A push that
      # crosses to the other side without coming back is a push that way.
      def __stick_push__(state, value)
        if state[:held_over]
          # Held out since the part before: a push starts back at the centre.
          state[:held_over] = false if value.abs <= AXIS_BACK
          return nil
        end
        push = state[:push]
        if value.abs > AXIS_BACK
          state[:push] = value if push.nil? || (value < 0) != (push < 0) || value.abs > push.abs
          return nil
        end
        state[:push] = nil
        push && push.abs >= AXIS_FAR ? push : nil
      end

      def rawjoystick_hat(jid, hat, value)
        return nil unless __accepts__(jid)
        @joystick_state[:hats][hat] = value
        next_part if value != 0 && !@playing_around && set_binding("h#{hat}.#{value}")
        nil
      end

      def rawjoystick_button(jid, button, pressed)
        return nil unless __accepts__(jid)
        @joystick_state[:buttons][button] = pressed
        next_part if pressed && !@playing_around && set_binding("b#{button}")
        nil
      end

      def set_binding(bindstr)
        return false if @used_bindings.key?(bindstr)
        @bindings[@current_part] = bindstr
        @used_bindings[bindstr] = @current_part
        true
      end

      def next_part
        if @current_part + 1 < @parts.length
          move_to_different_part(@current_part + 1)
        else
          @playing_around = true
        end
        nil
      end

      def previous_part
        return nil if @current_part <= 0
        part = @current_part - 1
        bindstr = @bindings.delete(part)
        @used_bindings.delete(bindstr) if bindstr
        move_to_different_part(part)
        nil
      end

      # A stick still held out from the part before is no push for this one.
      def move_to_different_part(part)
        @current_part = part
        @joystick_state[:axes].each_value do |state|
          state[:farthestval] = state[:startingval]
          state[:push] = nil
          state[:held_over] = state[:currentval].abs > AXIS_BACK
        end
        nil
      end

      def choose_target
        return true if @target
        until @raw_joysticks.empty?
          jid = @raw_joysticks.keys.first
          info = @raw_joysticks.delete(jid)
          next unless jid >= 0 && info[:guid] && !info[:guid].to_s.empty?
          @target = [jid, info]
          __start_fade__(1)
          __start_over__
          __reset_joystick_state__
          return true
        end
        false
      end

      def calc_fading
        return 255 if @fading == 0
        if @fading > 0
          p = @toggled_at.global_ease(@animation_duration, :flip, :quint, :flip)
          if p >= 1.0
            p = 1.0
            @fading = 0
          end
        else
          p = @toggled_at.global_ease(@animation_duration, :flip, :quint)
          if p <= 0.0
            p = 0.0
            @fading = 0
          end
        end
        (p * 255.0).to_i
      end

      def tick(args)
        return true if play_around(args)
        return false unless choose_target
        jid = @target[0]
        keyboard = args.inputs.keyboard
        __start_fade__(-1) if @fading == 0 && keyboard.key_down.escape
        if @fading == 0
          if keyboard.key_down.backspace
            previous_part
          elsif keyboard.key_down.space
            next_part
          end
        end
        fading_out = @fading == -1
        fade = calc_fading
        # The fade-out runs its full length: it ends when the ease reaches 0,
        # not when the alpha first rounds down to 0.
        if fading_out && @fading == 0
          @runtime.ffi_misc.close_raw_joystick(jid) if jid >= 0
          @target = nil
          return false
        end
        msg = fading_out ? "" : "We don't recognize this controller, so tell us about it!"
        render_basics(args, msg, fade)
        return true if fade < 255 || @fading != 0
        return true if @playing_around
        width = @runtime.logical_width
        part = @parts[@current_part]
        args.outputs.primitives << { x: width / 2, y: 575, text: "Please press the #{part[2]}.", size_enum: 0,
                                     alignment_enum: 1, r: 0, g: 0, b: 0 }.label!
        render_part_highlight(args, part, @part_alpha)
        render_help(args, "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button")
        __pulse__
        true
      end

      def render_basics(args, msg, fade = 255)
        width = @runtime.logical_width
        height = @runtime.logical_height
        primitives = args.outputs.primitives
        primitives << { x: 0, y: 0, w: width, h: height, r: 255, g: 255, b: 255, a: fade }.solid!
        primitives << { x: 0, y: 0, w: width, h: height, path: PICTURE, angle: 0, a: fade,
                        r: 255, g: 255, b: 255 }.sprite!
        primitives << { x: width / 2, y: 700, text: @target ? @target[1][:name].to_s : "", size_enum: 2,
                        alignment_enum: 1, r: 0, g: 0, b: 0, a: fade }.label!
        return nil if msg.to_s.empty?
        # Centred across the screen: the width, not the height, places it.
        primitives << { x: width / 2, y: 650, text: msg, size_enum: 0, alignment_enum: 1,
                        r: 0, g: 0, b: 0, a: 255 }.label!
        nil
      end

      # The key help at the bottom crosses the picture's dark grips: it sits
      # on a white band of its own so that it reads.
      def render_help(args, text)
        width = @runtime.logical_width
        primitives = args.outputs.primitives
        primitives << { x: 0, y: HELP_Y - HELP_BAND_H + 4, w: width, h: HELP_BAND_H, r: 255, g: 255, b: 255, a: 255 }.solid!
        primitives << { x: width / 2, y: HELP_Y, text: text, size_enum: 0, alignment_enum: 1, r: 0, g: 0, b: 0 }.label!
        nil
      end

      def render_part_highlight(args, part, alpha = 255)
        x = part[0]
        y = part[1]
        primitives = args.outputs.primitives
        primitives << { x: x, y: y, w: 41, h: 41, r: 255, g: 0, b: 0, a: alpha }.border!
        primitives << { x: x - 1, y: y - 1, w: 43, h: 43, r: 255, g: 0, b: 0, a: alpha }.border!
        primitives << { x: x - 2, y: y - 2, w: 45, h: 45, r: 255, g: 0, b: 0, a: alpha }.border!
        nil
      end

      def render_part_highlight_from_bindstr(args, bindstr, alpha = 255)
        part = @used_bindings[bindstr]
        render_part_highlight(args, @parts[part], alpha) if part
        nil
      end

      def play_around(args)
        return false unless @playing_around
        keyboard = args.inputs.keyboard
        if keyboard.key_down.escape
          __start_over__
          render_basics(args, "We don't recognize this controller, so tell us about it!")
          return true
        end
        if keyboard.key_down.space
          # A mapping without a binding would connect a controller that
          # does nothing as a player.
          if @bindings.empty?
            @save_refused = true
          else
            __save__
            return false
          end
        end
        render_basics(args, @save_refused ? NOTHING_BOUND : "Now play around with the controller, and make sure it feels right!")
        render_help(args, "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration")
        @joystick_state[:axes].each do |axis, state|
          value = state[:currentval]
          next if value.abs < AXIS_FAR
          render_part_highlight_from_bindstr(args, value < 0 ? "-a#{axis}" : "+a#{axis}")
        end
        @joystick_state[:hats].each do |hat, value|
          render_part_highlight_from_bindstr(args, "h#{hat}.#{value}") if value != 0
        end
        @joystick_state[:buttons].each do |button, pressed|
          render_part_highlight_from_bindstr(args, "b#{button}") if pressed
        end
        true
      end

      def build_binding_string
        entries = []
        index = 0
        while index < @parts.length
          binding = @bindings[index]
          unless binding
            index += 1
            next
          end
          mapping = @parts[index][3]
          if NEGATIVE_HALVES.include?(mapping)
            pair = __axis_pair__(binding, @bindings[index + 1])
            if pair
              entries << "#{mapping[1, mapping.length - 1]}:#{pair}"
              index += 2
              next
            end
          end
          entries << "#{mapping}:#{binding}"
          index += 1
        end
        info = @target ? @target[1] : {}
        name = info[:name].to_s.tr(",", " ")
        "#{info[:guid]},#{name},platform:#{@runtime.platform},#{entries.join(",")}"
      end

      # "-a<n>" then "+a<n>" is one axis; "+a<n>" then "-a<n>" the same axis
      # reversed; anything else stays two entries (nil).
      def __axis_pair__(negative, positive)
        return nil unless positive && negative.length > 2 && positive.length > 2
        n = negative[2, negative.length - 2]
        return nil unless positive[2, positive.length - 2] == n && negative[1] == "a" && positive[1] == "a"
        return "a#{n}" if negative[0] == "-" && positive[0] == "+"
        return "a#{n}~" if negative[0] == "+" && positive[0] == "-"
        nil
      end

      def __accepts__(jid)
        @target && @target[0] == jid && jid >= 0 && @fading == 0
      end

      def __start_fade__(direction)
        @toggled_at = Kernel.global_tick_count
        @fading = direction
      end

      def __start_over__
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @bindings = {}
        @used_bindings = {}
        @playing_around = false
        @save_refused = false
      end

      def __reset_joystick_state__
        @joystick_state = { axes: {}, hats: {}, buttons: {} }
      end

      def __pulse__
        @part_alpha += @part_alpha_increment
        if @part_alpha_increment > 0 && @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha_increment < 0 && @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
      end

      def __save__
        jid = @target[0]
        guid = @target[1][:guid]
        misc = @runtime.ffi_misc
        misc.add_controller_config(build_binding_string)
        misc.convert_rawjoystick_to_controller(jid)
        @target[0] = -1
        @raw_joysticks.each do |other, info|
          next unless info[:guid] == guid
          misc.convert_rawjoystick_to_controller(other)
          info[:guid] = nil
        end
        @playing_around = false
        __start_fade__(-1)
      end
    end
  end
end
