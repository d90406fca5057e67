module ZUB
  class Runtime
    # The drawing methods with depth: as ZUB::Runtime::Draw, with the z
    # coordinates written as well.
    module DrawVR
      def draw_vr_solid(primitive)
        __draw_converted__(primitive, :solid) do |s|
          w = s.w
          h = s.h
          if !w && !h
            @ffi_draw.draw_vr_triangle(s.x, s.y, s.z, s.x2, s.y2, s.z2, s.x3, s.y3, s.z3, s.r, s.g, s.b, s.a,
                                       nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1)
          else
            @ffi_draw.draw_vr_solid(s.x, s.y, w, h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1, s.z)
          end
        end
      end

      def draw_vr_sprite(primitive)
        __draw_converted__(primitive, :sprite) do |s|
          w = s.w
          h = s.h
          if !w && !h
            # A triangle without a path stays untextured.
            @ffi_draw.draw_vr_triangle(s.x, s.y, s.z, s.x2, s.y2, s.z2, s.x3, s.y3, s.z3, s.r || 255, s.g || 255,
                                       s.b || 255, s.a || 255, s.path, s.source_x, s.source_y, s.source_x2,
                                       s.source_y2, s.source_x3, s.source_y3, s.blendmode_enum || 1)
          else
            @ffi_draw.draw_vr_sprite(s.x, s.y, w, h, (s.path || "").to_s, s.angle, s.a, s.r, s.g, s.b,
                                     s.tile_x, s.tile_y, s.tile_w, s.tile_h,
                                     s.flip_horizontally ? true : false, s.flip_vertically ? true : false,
                                     s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w,
                                     s.source_h, s.blendmode_enum || 1, s.z, s.angle_x, s.angle_y)
          end
        end
      end

      def draw_vr_label(primitive)
        __draw_converted__(primitive, :label) do |l|
          @ffi_draw.draw_vr_label(l.x, l.y, (l.text || "").to_s, l.size_enum, l.alignment_enum, l.r, l.g, l.b,
                                  l.a, l.font, l.vertical_alignment_enum || 2, l.blendmode_enum || 1, l.z)
        end
      end

      def draw_vr_line(primitive)
        __draw_converted__(primitive, :line) do |l|
          x2 = l.x2
          if x2
            @ffi_draw.draw_vr_line(l.x, l.y, x2, l.y2, l.r, l.g, l.b, l.a, l.blendmode_enum || 1, l.z)
          else
            ex, ey = __line_end__(l)
            @ffi_draw.draw_vr_line(l.x, l.y, ex, ey, l.r, l.g, l.b, l.a, l.blendmode_enum || 1, l.z)
          end
        end
      end

      def draw_vr_border(primitive)
        __draw_converted__(primitive, :border) do |s|
          @ffi_draw.draw_vr_border(s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1, s.z)
        end
      end

      VR_DRAW_METHODS = { solid: :draw_vr_solid, sprite: :draw_vr_sprite, label: :draw_vr_label,
                          line: :draw_vr_line, border: :draw_vr_border }.freeze

      # As draw_primitive, but what it raises reaches the caller.
      def draw_vr_primitive(p)
        __draw_marked__(p, VR_DRAW_METHODS)
      end
    end
  end
end
