# The mouse chapter of the manual.
module MouseDocs
  def docs_method_sort_order
    [:docs_class]
  end

  def docs_class
    <<~'S'
      * DOCS: ~args.inputs.mouse~
      The mouse's position (~x~, ~y~), its buttons (~button_left~, ~button_right~), this tick's ~click~ and ~up~, and the ~wheel~ movement.
      #+begin_src
        if args.inputs.mouse.click
          args.state.target = { x: args.inputs.mouse.x, y: args.inputs.mouse.y }
        end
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
