module ZUB
  # The keyboard: three key tables and the window's keyboard focus. A key is
  # down in the first game tick after its press, held from the next one on,
  # and up in the first game tick after its release. A key pressed and
  # released before one game tick (a quick tap) is down and up in that tick
  # and never held.
  class Keyboard
    include SerializedText

    attr_accessor :key_down, :key_held, :key_up, :has_focus
    # The SDL modifier mask (shift 1|2, control 64|128, alt 256|512, meta
    # 1024|2048) that came with the latest key event.
    attr_accessor :modifiers

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @has_focus = false
      @modifiers = 0
      @released_last = {}
      @press_modifiers = {}
    end

    # The device-event bridge reports each press and release here, so that
    # the tick knows which keys are still down: a name whose latest event
    # since the last game tick was a release. A press also brings the
    # modifier mask that came with it.
    def __note_press__(names, modifier = nil)
      names.each { |name| @released_last.delete(name) }
      names.each { |name| @press_modifiers[name] = modifier.to_i } if modifier
      nil
    end

    # The modifier mask that came with the latest press of a key (named as
    # in the key tables); nil when none was seen. A chord is the modifiers
    # held when its key went down, whenever the releases come: the modifier
    # may be let go in the same step as the key.
    def __press_modifiers__(name)
      @press_modifiers[name]
    end

    def __note_release__(names)
      names.each { |name| @released_last[name] = true }
      nil
    end

    def __released_last__?(name)
      @released_last.key?(name)
    end

    # Before a game tick: keys released since the last one stop being held.
    # Their presses of this step stay down, so a quick tap is still seen.
    def __before_tick__
      released = key_up.truthy_keys
      key_held.set(released, false) unless released.empty?
      nil
    end

    # After a game tick: keys pressed for it are held from the next one on,
    # unless they were released again meanwhile; up lasts one tick.
    def __after_tick__
      pressed = key_down.truthy_keys
      unless pressed.empty?
        still_down = @released_last.empty? ? pressed : pressed.reject { |name| @released_last.key?(name) }
        key_held.set(still_down)
        key_down.set(pressed, false)
      end
      key_up.clear
      @released_last.clear unless @released_last.empty?
      nil
    end

    # Arrow keys or WASD, pressed this tick or held.
    def left
      left_arrow || a
    end

    def right
      right_arrow || d
    end

    def up
      up_arrow || w
    end

    def down
      down_arrow || s
    end

    def left_arrow
      key_down.left || key_held.left
    end

    def right_arrow
      key_down.right || key_held.right
    end

    def up_arrow
      key_down.up || key_held.up
    end

    def down_arrow
      key_down.down || key_held.down
    end

    # The P key, not Kernel#p.
    def p
      key_down.p || key_held.p
    end

    def key
      down = key_down.truthy_keys
      held = key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: key_up.truthy_keys }
    end
    alias keys key

    def clear
      key_down.clear
      key_held.clear
      key_up.clear
      @released_last.clear
      nil
    end

    def serialize
      { key_up: key_up.serialize, key_held: key_held.serialize, key_down: key_down.serialize, has_focus: has_focus }
    end

    include DirectionalInputHelperMethods
  end
end
