# The outputs chapter of the manual.
module OutputsDocs
  def docs_method_sort_order
    [:docs_class, :docs_solids, :docs_borders, :docs_sprites]
  end

  def docs_class
    <<~'S'
      * DOCS: ~args.outputs~
      Collections the tick fills with what to draw this tick. They are drawn after the tick, in the order solids, sprites, primitives, labels, lines, borders, debug.
      #+begin_src
        args.outputs.background_color = [30, 30, 40]
      #+end_src
    S
  end

  def docs_solids
    <<~'S'
      * DOCS: ~args.outputs.solids~
      Filled rectangles: ~x~, ~y~, ~w~, ~h~ and a colour (~r~, ~g~, ~b~, ~a~; black when not given).
      #+begin_src
        args.outputs.solids << { x: 100, y: 100, w: 200, h: 50, r: 200, g: 0, b: 0 }
      #+end_src
    S
  end

  def docs_borders
    <<~'S'
      * DOCS: ~args.outputs.borders~
      Rectangle outlines, one pixel wide, with the same keys as solids.
      #+begin_src
        args.outputs.borders << { x: 100, y: 100, w: 200, h: 50, g: 255 }
      #+end_src
    S
  end

  def docs_sprites
    <<~'S'
      * DOCS: ~args.outputs.sprites~
      Images: ~x~, ~y~, ~w~, ~h~ and ~path~; optional ~angle~, ~a~, ~flip_horizontally~ and the source rectangle ~source_x~, ~source_y~, ~source_w~, ~source_h~.
      #+begin_src
        args.outputs.sprites << { x: 0, y: 0, w: 32, h: 32, path: "sprites/hero.png", flip_horizontally: true }
      #+end_src
    S
  end

  def docs_screenshots
    <<~'S'
      * DOCS: ~args.outputs.screenshots~
      A screenshot of the screen or a part of it, written as a PNG file under the game folder.
      #+begin_src
        args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "screenshots/shot.png" }
      #+end_src
    S
  end
end

module ZUB
  class Outputs
    extend Docs
    extend OutputsDocs
  end
end
