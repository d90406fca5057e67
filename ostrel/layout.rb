module ZUB
  # args.layout: a grid of square cells separated by gutters, for placing
  # interface elements by row and column. Row 0 is the top row.
  class Layout
    attr_accessor :ratio_w, :ratio_h, :orientation, :gutter_left, :gutter_right, :gutter_top, :gutter_bottom,
                  :cell_size, :gutter
    attr_writer :w, :h

    def initialize(w, h, ratio_w, ratio_h, orientation)
      @w = w
      @h = h
      @ratio_w = ratio_w
      @ratio_h = ratio_h
      @orientation = orientation
      if orientation == :portrait
        @gutter_left = 52
        @gutter_right = 52
        @gutter_top = 20
        @gutter_bottom = 20
        @row_count = 24
        @col_count = 12
      else
        @gutter_left = 20
        @gutter_right = 20
        @gutter_top = 52
        @gutter_bottom = 52
        @row_count = 12
        @col_count = 24
      end
      @cell_size = 48
      @gutter = 4
    end

    def rect(*opts)
      opts = if opts.length == 1
               opts[0]
             else
               opts.inject({}) { |merged, o| merged.merge(o) }
             end
      row = opts[:row] || 0
      col = opts[:col] || 0
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      w = opts[:w] || 1
      h = opts[:h] || 1
      max_height = opts[:max_height] || h
      max_width = opts[:max_width] || w
      h = opts[:max_height] if h > max_height
      w = opts[:max_width] if w > max_width
      dx = opts[:dx] || 0
      dy = opts[:dy] || 0

      x = (@gutter_left + @gutter * col) + @cell_size * col + dx
      # The last gutter term is (gutter × h − 1), not gutter × (h − 1): every
      # layout games have built is placed by this figure.
      y = (((((@h - @gutter_top) - @gutter * row) - @cell_size * row) - @cell_size * h) - (@gutter * h - 1)) + dy
      width = @gutter * (w - 1) + @cell_size * w
      height = @gutter * (h - 1) + @cell_size * h
      if opts[:include_row_gutter]
        x -= @gutter
        width += @gutter * 2
      end
      if opts[:include_col_gutter]
        y -= @gutter
        height += @gutter * 2
      end
      width = 0 if width < 0
      height = 0 if height < 0
      center_x = x + width / 2
      center_y = y + height / 2
      result = { x: x, y: y, w: width, h: height, center_x: center_x, center_y: center_y,
                 center: { x: center_x, y: center_y } }
      result = result.merge(opts[:merge]) if opts[:merge]
      result
    end

    def rect_group(opts)
      group = opts[:group]
      row = opts[:row] || 0
      col = opts[:col] || 0
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      drow = opts[:drow] || 0
      dcol = opts[:dcol] || 0
      w = opts[:w] || 0
      h = opts[:h] || 0
      merge = opts[:merge]
      row = calc_row_offset(opts[:row_offset]) if opts[:row_offset]
      col = calc_col_offset(opts[:col_offset]) if opts[:col_offset]
      group.map do |i|
        layout = i.is_a?(Hash) ? i[:layout] : (i.respond_to?(:layout) ? i.layout : nil)
        r = rect((layout || {}).merge(row: row, col: col, merge: merge, w: w, h: h)).merge(i)
        if i.is_a?(Hash) && i[:primitive_marker] == :label
          if r[:alignment_enum] == 1
            r[:x] += r[:w].half
          elsif r[:alignment_enum] == 2
            r[:x] += r[:w]
          end
        end
        row += drow
        col += dcol
        r
      end
    end

    def point(opts = {})
      opts[:w] = 1
      opts[:h] = 1
      opts[:row] ||= 0
      opts[:col] ||= 0
      r = rect(opts)
      r[:x] += r[:w] * opts[:col_anchor] if opts[:col_anchor]
      r[:y] += r[:h] * opts[:row_anchor] if opts[:row_anchor]
      r
    end

    def rect_center(reference, target)
      { x: target.x - (reference.w - target.w).fdiv(2),
        y: target.y - (reference.h - target.h).fdiv(2),
        w: reference.w,
        h: reference.h }
    end

    def calc_row_offset(opts = {})
      count = opts[:count] || opts[:length] || 0
      h = opts[:h] || 1
      (row_count - count * h) / 2.0
    end

    def calc_col_offset(opts = {})
      count = opts[:count] || opts[:length] || 0
      w = opts[:w] || 1
      (col_count - count * w) / 2.0
    end

    def w(n)
      rect(row: 0, col: 0, w: n, h: 1)[:w]
    end

    def h(n)
      rect(row: 0, col: 0, w: 1, h: n)[:h]
    end

    # The same answers as n.to_layout_row and its siblings: the y of row n,
    # the x of column n.
    def row(n)
      rect(col: 0, row: n)[:y]
    end

    def row_from_bottom(n)
      rect(col: 0, row_from_bottom: n)[:y]
    end

    def col(n)
      rect(row: 0, col: n)[:x]
    end

    def col_from_right(n)
      rect(row: 0, col_from_right: n)[:x]
    end

    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      @safe_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom,
                          w: (@w - @gutter_left) - @gutter_right,
                          h: (@h - @gutter_top) - @gutter_bottom }
    end

    def row_count
      @row_count
    end

    def row_max_index
      row_count - 1
    end

    def col_count
      @col_count
    end

    def col_max_index
      col_count - 1
    end

    def gutter_height
      @gutter
    end

    def gutter_width
      @gutter
    end

    def outer_gutter
      @gutter_left
    end

    def cell_height
      @cell_size
    end

    def cell_width
      @cell_size
    end

    def font_size_cell
      cell_height / 1.33333
    end

    def font_size_xl
      font_size_cell
    end

    def font_size_lg
      font_size_cell * 0.8
    end

    def font_size_med
      font_size_cell * 0.7
    end

    def font_size_sm
      font_size_cell * 0.6
    end

    def font_size_xs
      font_size_cell * 0.5
    end

    def font_size
      font_size_cell * 0.7
    end

    def font_relative_size_enum(size_enum)
      size_enum = 1 if size_enum.nil? || size_enum <= 0
      (font_size_med / 22) * size_enum
    end

    def font_px_to_pt(px)
      (px / 1.33333).floor
    end

    def font_pt_to_px(pt)
      pt * 1.333333
    end

    def rect_defaults
      { row: nil, col: nil, h: 1, w: 1, dx: 0, dx_ratio: 1, dy: 0, dy_ratio: 1, dh_ratio: 1, dw_ratio: 1,
        merge: nil, rect: :control_rect }
    end

    def debug_primitives(opts = {})
      @debug_primitives ||= col_count.map do |col|
        row_count.map do |row|
          cell = rect(row: row, col: col)
          center = ZUB::Geometry.rect_center_point(cell)
          [cell.merge(opts).border!,
           cell.merge(opts).merge(x: center.x, y: center.y, text: "#{row},#{col}", size_enum: -3,
                                  vertical_alignment_enum: 1, alignment_enum: 1).label!]
        end
      end
    end

    def serialize
      { w: @w, h: @h, ratio_w: @ratio_w, ratio_h: @ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end

    def reset
      @debug_primitives = nil
    end
  end
end
