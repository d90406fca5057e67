module ZUB
  # Runtime methods the step calls whose own services are not active yet:
  # no screenshots.
  # Each is defined only when nothing else has defined it.
  class Runtime
    unless method_defined?(:take_screenshot)
      def take_screenshot
        false
      end
    end
  end
end
