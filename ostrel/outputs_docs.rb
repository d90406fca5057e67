# The outputs chapter of the manual.
module OutputsDocs
  def docs_method_sort_order
    [:docs_class, :docs_solids, :docs_borders, :docs_sprites, :docs_primitives, :docs_pixel, :docs_render_targets,
     :docs_debug, :docs_static_outputs]
  end

  def docs_class
    <<~'S'
      * DOCS: ~ZUB::Outputs~
      ~args.outputs~ holds the collections the tick fills with what to draw this tick. They are drawn after the tick, in the order solids, sprites, primitives, labels, lines, borders, debug.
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

  def docs_primitives
    <<~'S'
      * DOCS: ~args.outputs.primitives~
      The collections are drawn one over the other in this order: solids, sprites, primitives, labels, lines, borders, debug; each ~static_~ collection right after its own; within one collection, in the order the entries were added. ~primitives~ takes any kind, so that you choose the layering yourself: each entry says what it is through ~primitive_marker~ (~:solid~, ~:sprite~, ~:label~, ~:line~ or ~:border~), a Hash key that ~solid!~, ~sprite!~, ~label!~, ~line!~ and ~border!~ set, or a method of an object (a class with ~attr_sprite~ answers ~:sprite~).
      #+begin_src
        args.outputs.primitives << { x: 100, y: 100, w: 200, h: 200, r: 200, g: 0, b: 200 }.solid!
        args.outputs.primitives << { x: 100, y: 100, x2: 300, y2: 300 }.line!
        args.outputs.primitives << { x: 110, y: 200, text: "on top" }.label!
        args.outputs.primitives << { x: 0, y: 0, x2: 1280, y2: 720, primitive_marker: :line }
      #+end_src
    S
  end

  def docs_pixel
    <<~'S'
      * DOCS: ~path: :pixel~ and Tinting
      A sprite's ~r~, ~g~ and ~b~ tint its image (each channel is multiplied by the value over 255) and ~a~ makes it see-through. ~:pixel~ is a white render target the runtime makes at start, so a sprite with ~path: :pixel~ and a tint is a rectangle of that colour that can be rotated and layered with other sprites.
      #+begin_src
        args.outputs.sprites << { x: 400, y: 100, w: 200, h: 100, path: :pixel, r: 255, g: 0, b: 0 }
        args.outputs.sprites << { x: 450, y: 150, w: 200, h: 100, path: :pixel, r: 0, g: 200, b: 0, a: 128, angle: 30 }
        args.outputs.sprites << { x: 700, y: 100, w: 64, h: 64, path: "sprites/square.png", r: 255, g: 128, b: 128 }
      #+end_src
    S
  end

  def docs_render_targets
    <<~'S'
      * DOCS: ~Render Targets~
      ~args.outputs[:name]~ is a picture of your own with the same collections as ~args.outputs~; ~w~ and ~h~ give its size (the screen's by default). Draw into it, then use the name as a sprite's ~path~. The picture stays until the target is drawn again, so a target drawn once can be used on every later tick.
      #+begin_src
        if Kernel.tick_count == 0
          target = args.outputs[:badge]
          target.w = 100
          target.h = 100
          target.solids << { x: 0, y: 0, w: 100, h: 100, r: 0, g: 0, b: 255 }
          target.labels << { x: 50, y: 60, text: "1UP", alignment_enum: 1, r: 255, g: 255, b: 255 }
        end
        args.outputs.sprites << { x: 100, y: 100, w: 200, h: 200, path: :badge }
      #+end_src
    S
  end

  def docs_debug
    <<~'S'
      * DOCS: ~args.outputs.debug~
      Primitives of any kind (each with its ~primitive_marker~, as in ~primitives~) drawn over everything the game draws, and never in a production build: a place for diagnostics that ship without harm.
      #+begin_src
        args.outputs.debug << { x: 10, y: 710, text: "tick #{Kernel.tick_count}" }.label!
        args.outputs.debug << { x: 0, y: 360, x2: 1280, y2: 360, g: 255 }.line!
      #+end_src
    S
  end

  def docs_static_outputs
    <<~'S'
      * DOCS: ~Static Outputs~
      ~static_solids~, ~static_sprites~, ~static_primitives~, ~static_labels~, ~static_lines~, ~static_borders~ and ~static_debug~ keep their entries from tick to tick: add a primitive once, change its values where it is, and remove it (or ~clear~ the collection) when it should go. Useful for many primitives that seldom change.
      #+begin_src
        if Kernel.tick_count == 0
          args.state.stars = (0...100).map { |i| { x: (i * 127) % 1280, y: (i * 71) % 720, w: 2, h: 2, r: 255, g: 255, b: 255 } }
          args.outputs.static_solids.concat args.state.stars
        end
        args.state.stars.first.x += 1 if args.state.stars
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
