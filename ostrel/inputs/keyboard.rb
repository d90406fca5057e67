module ZUB
  # The keyboard: three key tables and the window's keyboard focus. A key is
  # down in the first game tick after its press, held from the next one on,
  # and up in the first game tick after its release.
  class Keyboard
    include SerializedText

    attr_accessor :key_down, :key_held, :key_up, :has_focus

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @has_focus = false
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
      nil
    end

    def serialize
      { key_up: key_up.serialize, key_held: key_held.serialize, key_down: key_down.serialize, has_focus: has_focus }
    end

    include DirectionalInputHelperMethods
  end
end
