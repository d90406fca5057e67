module ZUB
  # -1, 0 or 1 along each axis from whatever up, down, left and right say;
  # args.inputs and the keyboard's key tables use these on their own.
  module DirectionalAxes
    def left_right
      return -1 if left
      return 1 if right
      0
    end

    def up_down
      return 1 if up
      return -1 if down
      0
    end
  end

  # Shared by the keyboard and the controllers: directions from up, down,
  # left and right, and key queries by name (`a` is a down or held).
  module DirectionalInputHelperMethods
    DIRECTIONAL_REQUIREMENTS = [:up, :down, :left, :right, :key_held, :key_down].freeze
    DIAGONAL = Math.cos(45 * Math::PI / 180)

    def self.included(klass)
      methods = klass.instance_methods
      diagnostics = DIRECTIONAL_REQUIREMENTS.map { |m| [m, methods.include?(m)] }
      return if diagnostics.all? { |_, present| present }
      directions = "up|down|left|right"
      raise "* ERROR\nThe ZUB::DirectionalKeys module should only be included in objects that respond to the following api hierarchy:\n\n" \
            "- (#{directions})\n- key_held.(#{directions})\n- key_down.(#{directions})\n\n" \
            "#{klass} does not respond to all of these methods (here is the diagnostics):\n" \
            "#{diagnostics.map { |m, present| "- #{m}: #{present}" }.join("\n")}" \
            "\n\nPlease implement the methods that returned false inthe list above.\n"
    end

    include DirectionalAxes

    def directional_vector
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      # A diagonal keeps unit length.
      return { x: DIAGONAL * lr, y: DIAGONAL * ud } if lr != 0 && ud != 0
      { x: lr, y: ud }
    end

    def directional_angle
      return nil if left_right == 0 && up_down == 0
      Math.atan2(up_down, left_right) * 180 / Math::PI
    end

    # The first query of a name defines it on this object, so later ones are
    # plain method calls.
    def method_missing(m, *args, &block)
      return super unless args.empty? && block.nil?
      name = m.to_s
      if name.start_with?("ctrl_")
        key = name[5..-1].to_sym
        define_singleton_method(m) { key_down.send(key) && control }
      else
        define_singleton_method(m) { key_down.send(m) || key_held.send(m) }
      end
      send(m)
    end
  end
end
