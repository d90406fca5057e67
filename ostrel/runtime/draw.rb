module FFI
  # The engine defines the drawing methods; these keep the object quiet when
  # it is printed or saved with the runtime.
  class Draw
    def to_s
      ""
    end

    def inspect
      "#{self}"
    end

    def serialize
      "#{self}"
    end
  end
end

module ZUB
  class Runtime
    # One primitive becomes one FFI::Draw call. The engine's output step
    # calls these for everything its native readers do not encode (solids,
    # labels, borders, the mixed collections, screenshots, pixel arrays), and
    # the native readers hand Array sprites and lines back here.
    module Draw
      # Before each step: every pass forgets its target, size and per-tick
      # primitives (while slow motion holds the game back only the reserved
      # ones, so the game's last picture stays), the pass list empties and
      # the render targets and pixel arrays of the last step are dropped.
      def clear_draw_passes
        a = args
        return nil unless a
        holding = respond_to?(:slowmo_counting?) && slowmo_counting?
        passes = a.passes
        seen = []
        ([a.outputs] + (passes.is_a?(Array) ? passes : [])).each do |pass|
          next unless pass.is_a?(ZUB::Outputs)
          next if seen.any? { |s| s.equal?(pass) }
          seen << pass
          pass.target = nil
          pass.width = nil
          pass.height = nil
          pass.clear_non_static unless holding
          pass.clear_non_static_reserved
        end
        passes.clear if passes.is_a?(Array)
        a.render_targets_clear if a.respond_to?(:render_targets_clear)
        a.pixel_arrays_clear if a.respond_to?(:pixel_arrays_clear)
        nil
      end

      # What the engine asks each frame.

      def take_screenshot
        outputs = args && args.outputs
        return false unless outputs.respond_to?(:screenshots)
        shots = outputs.screenshots
        shots.is_a?(Array) && !shots.empty?
      end

      def passes
        args.passes
      rescue Exception => e
        __capture_exception__(e)
        []
      end

      def target(pass)
        pass ? pass.target : nil
      end

      def render_width(pass)
        pass ? pass.width : 0
      end

      def render_height(pass)
        pass ? pass.height : 0
      end

      def render_transient(pass)
        pass ? pass.transient : false
      end

      # Primitives.

      # The conversion every draw method shares: an object that draws itself
      # does so, an entity is read through its Hash, and the block makes the
      # FFI::Draw call. What fails is raised as a conversion failure of that
      # kind of primitive.
      def __draw_converted__(primitive, name)
        return nil if primitive.nil?
        begin
          return primitive.draw_override(@ffi_draw) if primitive.respond_to?(:draw_override)
          yield primitive.is_a?(ZUB::OpenEntity) ? primitive.as_hash : primitive
        rescue Exception => e
          raise_conversion_for_rendering_failed(primitive, e, name)
        end
      end

      def draw_solid(primitive)
        __draw_converted__(primitive, :solid) do |s|
          w = s.w
          h = s.h
          if !w && !h
            @ffi_draw.draw_triangle(s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r, s.g, s.b, s.a,
                                    nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1)
          else
            @ffi_draw.draw_solid_2(s.x, s.y, w, h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
          end
        end
      end

      # draw_sprite(primitive) is the engine's (engine/render/draw_dispatch.cpp):
      # the same conversion, made without a Ruby call per attribute. Without
      # w and h the sprite is a textured triangle (draw_triangle with r, g,
      # b, a 255, path "pixel" and blendmode_enum 1 when missing), a Hash goes
      # to draw_sprite_hash, anything else to draw_sprite_4 with x, y, w, h,
      # (path || "pixel").to_s, angle, a, r, g, b, the tile and source
      # rectangles, the flips as true or false, the anchors and
      # blendmode_enum || 1.

      def draw_label(primitive)
        __draw_converted__(primitive, :label) do |l|
          @ffi_draw.draw_label_3(l.x, l.y, (l.text || "").to_s, l.size_enum, l.alignment_enum, l.r, l.g, l.b, l.a,
                                 l.font, l.vertical_alignment_enum || 2, l.blendmode_enum || 1)
        end
      end

      # The end point of a line without x2 comes from its size; a size of 0
      # counts as 1, so the line covers the pixels from x to x + w - 1.
      def __line_end__(l)
        w = l.w || 0
        w = 1 if w == 0
        h = l.h || 0
        h = 1 if h == 0
        [l.x + w - 1, l.y + h - 1]
      end

      def draw_line(primitive)
        __draw_converted__(primitive, :line) do |l|
          x2 = l.x2
          if x2
            @ffi_draw.draw_line_2(l.x, l.y, x2, l.y2, l.r, l.g, l.b, l.a, l.blendmode_enum || 1)
          else
            ex, ey = __line_end__(l)
            @ffi_draw.draw_line_2(l.x, l.y, ex, ey, l.r, l.g, l.b, l.a, l.blendmode_enum || 1)
          end
        end
      end

      def draw_border(primitive)
        __draw_converted__(primitive, :border) do |s|
          @ffi_draw.draw_border_2(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1)
        end
      end

      # Only path, the rectangle, angle (the colour-key tolerance) and the
      # colour reach the record; the sprite attributes are passed for shape.
      def draw_screenshot(primitive)
        __draw_converted__(primitive, :screenshot) do |s|
          @ffi_draw.draw_screenshot((s.path || "").to_s, s.x, s.y, s.w, s.h, s.angle, s.a, s.r, s.g, s.b,
                                    s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                    s.flip_horizontally ? true : false, s.flip_vertically ? true : false,
                                    s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w,
                                    s.source_h)
        end
      end

      # Each screenshot is taken once: the list is emptied once encoded (the
      # per-tick clearing keeps the screenshots of the first tick).
      def draw_screenshots
        shots = @args.outputs.screenshots
        i = 0
        while i < shots.length
          draw_screenshot(shots[i])
          i += 1
        end
        shots.clear
        nil
      end

      def pixel_arrays
        @args.pixel_arrays.each do |name, pixel_array|
          pixels = pixel_array.pixels
          width = pixel_array.width
          height = pixel_array.height
          next unless pixels.length == width * height
          @ffi_draw.upload_pixel_array(name.to_s, width.to_i, height.to_i, pixels)
        end
        nil
      rescue Exception => e
        pause!
        pretty_print_exception_and_export!(e)
      end

      # The draw method of each primitive_marker.
      DRAW_METHODS = { solid: :draw_solid, sprite: :draw_sprite, label: :draw_label, line: :draw_line,
                       border: :draw_border }.freeze

      # Hands p to the method its marker names in draw_methods; an object
      # that draws itself needs no marker.
      def __draw_marked__(p, draw_methods)
        return nil if p.nil?
        return p.draw_override(@ffi_draw) if p.respond_to?(:draw_override)
        draw_method = draw_methods[p.primitive_marker]
        raise ZUB::Primitive.unknown_marker_text(p) unless draw_method
        __send__(draw_method, p)
      end

      def draw_primitive(p)
        __draw_marked__(p, DRAW_METHODS)
      rescue Exception => e
        pause!
        pretty_print_exception_and_export!(e)
      end

      def raise_conversion_for_rendering_failed(p, e, name = nil)
        text = "* ERROR:\nFailed to convert #{__text_of__(p)} for rendering (#{__text_of__(name)}).\n\n" \
               "A primitive must respond to :primitive_marker, and then subsequently\n" \
               "respond to ALL the methods required for that specific marker:\n\n" \
               "#{__contract_text__(name)}\n#{__text_of__(e)}\n"
        # The same class as what failed, when that class can be made from a
        # message alone and keeps it; a RuntimeError otherwise.
        error = begin
          made = e.class.new(text)
          made if made.is_a?(Exception) && made.message == text
        rescue Exception
          nil
        end
        raise(error || RuntimeError.new(text))
      end

      # The to_s of a value for an error text; what fails to print is named
      # by its class.
      def __text_of__(v)
        t = v.to_s
        t.is_a?(String) ? t : "#<#{v.class}>"
      rescue Exception
        "#<#{v.class}>"
      end

      def __contract_text__(name)
        return "" if name.nil?
        __text_of__(ZUB::Primitive.contract(name))
      rescue Exception
        ""
      end

      # Cursor, mouse, window and texture requests.

      def reset_sprite(path)
        @ffi_draw.unload_sprite(path)
      end

      def show_cursor
        return nil if @cursor_shown == true
        @cursor_shown = true
        @ffi_draw.toggle_cursor(true)
      end

      def hide_cursor
        return nil if @cursor_shown == false
        @cursor_shown = false
        @ffi_draw.toggle_cursor(false)
      end

      def cursor_shown?
        @cursor_shown
      end

      def set_system_cursor(type)
        @ffi_draw.set_system_cursor(type.to_s)
      end

      def set_cursor(fname, hot_x = 0, hot_y = 0)
        @ffi_draw.set_cursor(fname, hot_x, hot_y)
      end

      def set_mouse_grab(value)
        return nil if value == @mouse_grab
        @mouse_grab = value
        @ffi_draw.set_mouse_grab(value.to_i)
      end

      def set_window_fullscreen(enable = true)
        return nil if enable == @window_fullscreen
        @window_fullscreen = enable
        @ffi_draw.toggle_fullscreen(enable)
      end

      def openurl(url)
        @ffi_draw.openurl(url)
      end
    end
  end
end
