# The mouse chapter of the manual.
module MouseDocs
  def docs_method_sort_order
    [:docs_class]
  end

  def docs_class
    <<~'S'
      * DOCS: ~args.inputs.mouse~: position, buttons, clicks and the wheel
      The mouse's position (~x~, ~y~), its buttons (~button_left~, ~button_right~), this tick's ~click~ and ~up~, and the ~wheel~ movement. ~wheel~ is nil in every tick in which the wheel did not turn, the first ones included; in a tick in which it turned it is a Hash whose ~:x~ and ~:y~ are the steps turned since the last tick (~:y~ above 0 away from the player). So test it for nil before reading it.
      #+begin_src
        if args.inputs.mouse.click
          args.state.target = { x: args.inputs.mouse.x, y: args.inputs.mouse.y }
        end
        args.state.zoom ||= 1.0
        wheel = args.inputs.mouse.wheel
        args.state.zoom += wheel[:y] * 0.1 if wheel
      #+end_src
    S
  end
end

module ZUB
  class Mouse
    extend Docs
    extend MouseDocs
  end
end
