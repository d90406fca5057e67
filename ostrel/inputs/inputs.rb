module ZUB
  # args.inputs: every input device as the current tick sees it.
  class Inputs
    include DirectionalAxes

    attr_reader :controllers, :keyboard, :mouse, :touch
    attr_accessor :finger_one, :finger_two, :finger_left, :finger_right, :text, :http_requests,
                  :history, :headset

    def initialize
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @touch = {}
      @finger_one = nil
      @finger_two = nil
      @finger_left = nil
      @finger_right = nil
      @text = []
      @http_requests = []
      @history = nil
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def controller_one
      @controllers[0]
    end

    def controller_two
      @controllers[1]
    end

    def controller_three
      @controllers[2]
    end

    def controller_four
      @controllers[3]
    end

    # The keyboard's answer when it has one, else controller one's.
    def up
      keyboard.up || controller_one.up
    end

    def down
      keyboard.down || controller_one.down
    end

    def left
      keyboard.left || controller_one.left
    end

    def right
      keyboard.right || controller_one.right
    end

    def directional_vector
      keyboard.directional_vector || controller_one.directional_vector
    end

    def directional_angle
      keyboard.directional_angle || controller_one.directional_angle
    end

    def click
      mouse.click ? mouse.click.point : nil
    end

    def clear
      mouse.clear
      keyboard.clear
      controllers.each(&:clear)
      touch.clear
      http_requests.clear
      @finger_one = nil
      @finger_two = nil
      nil
    end

    def serialize
      { controller_one: controller_one.serialize, controller_two: controller_two.serialize,
        controller_three: controller_three.serialize, controller_four: controller_four.serialize,
        keyboard: keyboard.serialize, mouse: mouse.serialize, text: text.dup }
    end
  end
end
