module ZUB
  # One player's game controller: three key tables, stick values, the
  # connection flag and the VR hand poses.
  class Controller
    include SerializedText

    # One key table; a key holds nil or the tick number it was set for.
    class Keys
      include Serialize
      include SerializedText

      LABELS = [
        :up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3,
        :start, :select, :home, :directional_up, :directional_down, :directional_left,
        :directional_right
      ].freeze

      attr_accessor(*LABELS)

      # Setter names made once: interning a name is a slow search in this
      # interpreter, and every tick clears every table.
      SETTERS = {}
      LABELS.each { |label| SETTERS[label] = :"#{label}=" }
      SETTERS.freeze
      alias back select
      alias back= select=
      alias guide home
      alias guide= home=

      # The engine reports keys before the tick counter moves on to the game
      # tick that sees them.
      def activate(key)
        send(SETTERS[key] || :"#{key}=", Kernel.tick_count + 1)
      end

      def deactivate(key)
        send(SETTERS[key] || :"#{key}=", nil)
      end

      LABEL_IVARS = {}
      LABELS.each { |label| LABEL_IVARS[:"@#{label}"] = true }
      LABEL_IVARS.freeze

      # Every table is cleared every tick: a key that is not set holds no
      # instance variable at all, so a table nobody touched is cleared by
      # asking for its (empty) list of them.
      def clear
        ivars = instance_variables
        return nil if ivars.empty?
        ivars.each { |ivar| remove_instance_variable(ivar) if LABEL_IVARS[ivar] }
        nil
      end

      def truthy_keys
        LABELS.select { |label| send(label) }
      end

      def serialize
        result = {}
        LABELS.each do |label|
          value = send(label)
          result[label] = value if value
        end
        result
      end
    end

    attr_accessor :key_down, :key_held, :key_up,
                  :left_analog_x_raw, :left_analog_y_raw, :right_analog_x_raw, :right_analog_y_raw,
                  :left_analog_x_perc, :left_analog_y_perc, :right_analog_x_perc, :right_analog_y_perc,
                  :connected
    attr_writer :left_hand, :right_hand

    def initialize
      @key_down = Keys.new
      @key_held = Keys.new
      @key_up = Keys.new
      @left_analog_x_raw = 0
      @left_analog_y_raw = 0
      @right_analog_x_raw = 0
      @right_analog_y_raw = 0
      @left_analog_x_perc = 0
      @left_analog_y_perc = 0
      @right_analog_x_perc = 0
      @right_analog_y_perc = 0
      @connected = false
    end

    def left_hand
      @left_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def right_hand
      @right_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    # Pressed this tick or held.
    def up
      key_down.up || key_held.up
    end

    def down
      key_down.down || key_held.down
    end

    def left
      key_down.left || key_held.left
    end

    def right
      key_down.right || key_held.right
    end

    def activate_down(key)
      key_down.activate(key)
      key_held.deactivate(key)
      key_up.deactivate(key)
    end

    # A down report whose game tick has not run yet (the step that brought
    # it was too close to the one before) is kept for that tick; the key
    # counts as held from the tick after.
    def activate_held(key)
      down_at = key_down.send(key)
      if down_at && down_at > Kernel.tick_count
        key_up.deactivate(key)
        return
      end
      key_down.deactivate(key)
      key_held.activate(key) unless key_held.send(key)
      key_up.deactivate(key)
    end

    # A press its game tick has not seen yet stays down for that tick: a
    # quick tap is down and up in the same tick.
    def activate_up(key)
      down_at = key_down.send(key)
      key_down.deactivate(key) unless down_at && down_at > Kernel.tick_count
      key_held.deactivate(key)
      key_up.activate(key)
    end

    def clear
      key_down.clear
      key_held.clear
      key_up.clear
      nil
    end

    def serialize
      { key_down: key_down.serialize, key_held: key_held.serialize, key_up: key_up.serialize }
    end

    include DirectionalInputHelperMethods
  end
end
