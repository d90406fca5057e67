# The outputs chapter of the manual.
module OutputsDocs
  def docs_method_sort_order
    [:docs_class, :docs_solids, :docs_borders, :docs_sprites, :docs_primitives, :docs_array_primitives,
     :docs_draw_override, :docs_pixel, :docs_render_targets, :docs_debug, :docs_static_outputs]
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

  def docs_array_primitives
    <<~'S'
      * DOCS: ~Array Primitives~
      A primitive may be an Array in place of a Hash: the collection it goes into says its kind, and each position holds one attribute. The end of an Array may be left out, and a nil inside it takes that attribute's default, as a missing Hash key does. Once in a collection the Array answers the attributes by name (~ship.x += 1~, ~ship.path = "sprites/boom.png"~). The positions, from 0:
      - ~sprites~: ~[x, y, w, h, path, angle, a, r, g, b, tile_x, tile_y, tile_w, tile_h, flip_horizontally, flip_vertically, angle_anchor_x, angle_anchor_y, source_x, source_y, source_w, source_h, blendmode_enum]~; mind that ~a~ comes before ~r~, ~g~ and ~b~.
      - ~solids~ and ~borders~: ~[x, y, w, h, r, g, b, a, blendmode_enum]~; one with a String at position 4, shaped like a sprite, is drawn opaque black.
      - ~lines~: ~[x, y, x2, y2, r, g, b, a, blendmode_enum]~.
      - ~labels~: ~[x, y, text, size_enum, alignment_enum, r, g, b, a, font, vertical_alignment_enum, blendmode_enum]~ when the Array has 4, 5 or 8 and more elements; with 6 or 7 it is ~[x, y, text, r, g, b, a]~, a colour without size and alignment.
      An Array of such Arrays adds them all. ~primitives~, ~debug~ and the other mixed collections take an Array once it says its kind: ~[0, 0, 10, 10].solid~, and likewise ~sprite~, ~label~, ~line~ and ~border~. Triangles are Hashes only. Array lines go through the framework's Ruby and cost more than Hash lines.
      #+begin_src
        args.outputs.sprites << [100, 100, 64, 64, "sprites/square.png"]
        args.outputs.sprites << [200, 100, 64, 64, "sprites/square.png", 45, 128, 255, 0, 0]
        args.outputs.solids << [0, 0, 1280, 20, 40, 40, 60]
        args.outputs.borders << [300, 300, 100, 100, 255, 0, 0]
        args.outputs.lines << [0, 0, 1280, 720, 0, 0, 255]
        args.outputs.labels << [640, 400, "Score", 4, 1, 0, 0, 0]
        args.outputs.labels << [640, 360, "in red", 255, 0, 0]
        args.outputs.primitives << [10, 10, 30, 30, 0, 200, 0].solid
        ship = [640, 360, 32, 32, "sprites/square.png"]
        args.outputs.sprites << ship
        ship.x += 1
        puts ship.path
      #+end_src
    S
  end

  def docs_draw_override
    <<~'S'
      * DOCS: ~draw_override~ and ~FFI::Draw~
      An object with a method ~draw_override(ffi_draw)~ draws itself. Put it into any collection; when its turn comes the runtime calls the method with an ~FFI::Draw~, whose methods write into the frame at once, with no Hash or attribute to read: the fastest way to draw many things. Call them from ~draw_override~ only: anywhere else they would write outside the frame's drawing. Each takes all its arguments, in this order (a wrong count raises); a nil takes the default (0 for positions and sizes, black for colours but white for sprites, opaque, ~blendmode_enum~ 1); ~text~ and ~path~ are Strings (~"pixel"~ for ~:pixel~).
      - ~draw_solid(x, y, w, h, r, g, b, a)~ and ~draw_border~ with the same; ~draw_solid_2~ and ~draw_border_2~ add ~blendmode_enum~ at the end.
      - ~draw_line(x, y, x2, y2, r, g, b, a)~; ~draw_line_2~ adds ~blendmode_enum~.
      - ~draw_label(x, y, text, size_enum, alignment_enum, r, g, b, a, font)~; ~draw_label_2~ adds ~vertical_alignment_enum~, and ~draw_label_3~ then ~blendmode_enum~.
      - ~draw_sprite(x, y, w, h, path)~; ~draw_sprite_2(x, y, w, h, path, angle, a)~; ~draw_sprite_3(x, y, w, h, path, angle, a, r, g, b, tile_x, tile_y, tile_w, tile_h, flip_horizontally, flip_vertically, angle_anchor_x, angle_anchor_y, source_x, source_y, source_w, source_h)~; ~draw_sprite_4~ adds ~blendmode_enum~.
      - ~draw_triangle(x, y, x2, y2, x3, y3, r, g, b, a, path, source_x, source_y, source_x2, source_y2, source_x3, source_y3, blendmode_enum)~: a nil ~path~ draws a plain triangle of the colour ~r~, ~g~, ~b~, ~a~ (black when they are nil), with no image; a ~path~ names the image the source points are read from, and one whose file is missing draws the checked picture of a missing image.
      #+begin_src
        class Star
          def initialize(x, y)
            @x = x
            @y = y
          end

          def draw_override(ffi_draw)
            ffi_draw.draw_solid(@x, @y, 4, 4, 255, 255, 255, 255)
            ffi_draw.draw_sprite_3(@x - 8, @y - 8, 20, 20, "sprites/square.png", 45, 128, 255, 255, 0,
                                   nil, nil, nil, nil, false, false, 0.5, 0.5, nil, nil, nil, nil)
            ffi_draw.draw_label(@x, @y + 30, "star", 0, 1, 255, 255, 255, 255, nil)
          end
        end
        args.state.stars ||= [Star.new(100, 100), Star.new(300, 200)]
        args.outputs.sprites << args.state.stars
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
