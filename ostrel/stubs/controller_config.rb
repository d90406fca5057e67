module ZUB
  # The screen that maps an unknown joystick to a game controller. Not
  # active yet: it never takes over the screen.
  unless const_defined?(:Controller) && Controller.const_defined?(:Config)
    class Controller
      class Config
        def initialize(runtime)
          @runtime = runtime
        end

        def tick(_args); end

        def should_tick?
          false
        end

        def rawjoystick_connected(_jid, _joystickname, _guid); end
        def rawjoystick_disconnected(_jid); end
        def rawjoystick_axis(_jid, _axis, _value); end
        def rawjoystick_hat(_jid, _hat, _value); end
        def rawjoystick_button(_jid, _button, _pressed); end
      end
    end
  end
end
