module ZUB
  # Runtime methods the step calls whose own services are not active yet:
  # no screenshots, no replay cursor.
  # Each is defined only when nothing else has defined it.
  class Runtime
    unless method_defined?(:take_screenshot)
      def take_screenshot
        false
      end
    end

    unless method_defined?(:render_replay_mouse)
      def render_replay_mouse; end
    end
  end
end
