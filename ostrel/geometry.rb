module ZUB
  # args.geometry, $geometry: rectangle, point, line and angle functions. The
  # intersection searches (intersect_rect?, find_intersect_rect,
  # find_intersect_rect_quad_tree, find_collisions) are native and are added
  # to this module when the engine starts.
  module Geometry
    # Instance forms: the receiver is the first shape.
    def inside_rect?(outer_rect, tolerance = 0.0)
      Geometry.inside_rect?(self, outer_rect, tolerance)
    end

    def intersects_rect?(*args)
      Geometry.intersects_rect?(*args)
    end

    def scale_rect_extended(percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
      Geometry.scale_rect_extended(self, percentage_x: percentage_x, percentage_y: percentage_y,
                                         anchor_x: anchor_x, anchor_y: anchor_y)
    end

    def scale_rect(percentage, *anchors)
      Geometry.scale_rect(self, percentage, *anchors)
    end

    def angle_to(other_point)
      Geometry.angle_to(self, other_point)
    end

    def angle_from(other_point)
      Geometry.angle_from(self, other_point)
    end

    def point_inside_circle?(circle_center_point, radius)
      Geometry.point_inside_circle?(self, circle_center_point, radius)
    end

    def center_inside_rect(other_rect)
      Geometry.center_inside_rect(self, other_rect)
    end

    def center_inside_rect_x(other_rect)
      Geometry.center_inside_rect_x(self, other_rect)
    end

    def center_inside_rect_y(other_rect)
      Geometry.center_inside_rect_y(self, other_rect)
    end

    def rect_center_point
      Geometry.rect_center_point(self)
    end

    def anchor_rect(anchor_x, anchor_y)
      shift_rect(-1 * (anchor_x * w), -1 * (anchor_y * h))
    end

    def angle_given_point(other_point)
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end

    # Raises the caught exception's class again with a new message (RuntimeError
    # when that class cannot be made from a message alone).
    def self.__reraise__(error, message)
      replacement = begin
        error.class.new(message)
      rescue StandardError
        RuntimeError.new(message)
      end
      raise replacement
    end

    def self.rotate_point(point, angle, around = nil)
      s = Math.sin(angle.to_radians)
      c = Math.cos(angle.to_radians)
      cx = around ? around.x : 0
      cy = around ? around.y : 0
      px = point.x
      py = point.y
      x = ((px - cx) * c - (py - cy) * s) + cx
      y = ((px - cx) * s + (py - cy) * c) + cy
      point.merge(x: x, y: y)
    end

    def self.cubic_bezier(t, a, b, c, d)
      s = 1 - t
      s3 = (s * s) * s
      t3 = (t * t) * t
      (((1 * s3 * 1) * a + (3 * (s * s) * t) * b) + (3 * s * (t * t)) * c) + (1 * 1 * t3) * d
    end

    def self.center_inside_rect(rect, other_rect)
      __center_inside__(rect, other_rect, true, true)
    rescue Exception => e
      __reraise__(e, "* ERROR:\ncenter_inside_rect for self #{self} and other_rect #{other_rect}.\n#{e}.\n")
    end

    def self.center_inside_rect_x(rect, other_rect)
      __center_inside__(rect, other_rect, true, false)
    rescue Exception => e
      __reraise__(e, "* ERROR:\ncenter_inside_rect_x for self #{self} and other_rect #{other_rect}.\n#{e}.\n")
    end

    def self.center_inside_rect_y(rect, other_rect)
      __center_inside__(rect, other_rect, false, true)
    rescue Exception => e
      __reraise__(e, "* ERROR:\ncenter_inside_rect_y for self #{self} and other_rect #{other_rect}.\n#{e}.\n")
    end

    def self.__center_inside__(rect, other_rect, center_x, center_y)
      offset_x = (other_rect.w - rect.w).half
      offset_y = (other_rect.h - rect.h).half
      new_rect = rect.shift_rect(0, 0)
      new_rect.x = center_x ? other_rect.x + offset_x : other_rect.x
      new_rect.y = center_y ? other_rect.y + offset_y : other_rect.y
      new_rect
    end

    def self.shift_line(line, x, y)
      if line.is_a?(Array)
        result = line.dup
        result[0] += x
        result[1] += y
        result[2] += x
        result[3] += y
        result
      elsif line.is_a?(Hash)
        result = line.dup
        result[:x] = line.x + x
        result[:y] = line.y + y
        result[:x2] = line.x2 + x
        result[:y2] = line.y2 + y
        result
      else
        raise "shift_line for #{line} is not supported."
      end
    end

    def self.intersects_rect?(*_args)
      raise "intersects_rect? (with an \"s\") has been deprecated.\nUse intersect_rect? instead (remove the \"s\").\n\n" \
            "* NOTE:\nRuby's naming convention is to *never* include the \"s\" for\n" \
            "interrogative method names (methods that end with a ?). It\n" \
            "doesn't sound grammatically correct, but that has been the\n" \
            "rule for a long time (and why intersects_rect? has been deprecated).\n\n"
    end

    def self.line_y_intercept(line, replace_infinity: nil)
      line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
    rescue Exception => e
      raise "* ERROR: ~Geometry::line_y_intercept~\nThe following exception was thrown for line: #{line}\n#{e}\n\n" \
            "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
    end

    def self.angle_between_lines(line_one, line_two, replace_infinity: nil)
      m1 = line_slope(line_one, replace_infinity: replace_infinity)
      m2 = line_slope(line_two, replace_infinity: replace_infinity)
      # fdiv: Integer slopes (0, or an Integer replace_infinity) must not floor.
      Math.atan((m1 - m2).fdiv(1 + m2 * m1)).to_degrees
    end

    def self.line_slope(line, replace_infinity: nil)
      replace_infinity = line[:replace_infinity] if line.is_a?(Hash) && !replace_infinity
      x = line.x
      y = line.y
      x2 = line.x2
      y2 = line.y2
      if y == y2 && x == x2
        raise "* ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n  #{line}\n"
      end
      return 0 if y == y2
      if x == x2
        return nil unless replace_infinity
        return y2 < y ? -replace_infinity : replace_infinity
      end
      (y2 - y).fdiv(x2 - x).replace_infinity(replace_infinity)
    end

    def self.line_rise_run(line)
      rise = (line.y2 - line.y).to_f
      run = (line.x2 - line.x).to_f
      if rise.abs > run.abs && rise != 0
        d = rise.abs
        rise = rise.fdiv(d)
        run = run.fdiv(d)
      elsif run.abs > rise.abs && run != 0
        d = run.abs
        rise = rise.fdiv(d)
        run = run.fdiv(d)
      else
        rise = rise.fdiv(rise.abs) if rise != 0
        run = run.fdiv(run.abs) if run != 0
      end
      { x: run, y: rise }
    end

    def self.ray_test(point, line)
      x = line.x
      y = line.y
      x2 = line.x2
      y2 = line.y2
      slope = (y2 - y).fdiv(x2 - x)
      if x2 < x
        x, x2 = x2, x
        y, y2 = y2, y
      end
      r = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
      if r == 0
        :on
      elsif r < 0
        slope >= 0 ? :right : :left
      elsif r > 0
        slope >= 0 ? :left : :right
      end
    end

    def self.line_rect(line, min_w: 0, min_h: 0)
      if min_w < 0 || min_h < 0
        raise "* ERROR: ~Geometry::line_rect~\n  ~min_w~ and ~min_h~ must be greater than min\n" \
              "  line:  #{line}\n  min_w: #{min_w}\n  min_h: #{min_h}\n"
      end
      x = line.x
      x2 = line.x2
      y = line.y
      y2 = line.y2
      x, x2 = x2, x if x2 < x
      y, y2 = y2, y if y2 < y
      w = x2 - x
      h = y2 - y
      if w < min_w
        w = min_w
        x -= min_w / 2
      end
      if h < min_h
        h = min_h
        y -= min_h / 2
      end
      { x: x, y: y, w: w, h: h }
    end

    def self.line_intersect(line_one, line_two, replace_infinity: nil)
      x1 = line_one.x
      y1 = line_one.y
      x2 = line_one.x2
      y2 = line_one.y2
      x3 = line_two.x
      y3 = line_two.y
      x4 = line_two.x2
      y4 = line_two.y2
      d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
      return nil if d == 0
      # fdiv: with Integer coordinates a floored t lands on the wrong point.
      t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)).fdiv(d)
      { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
    rescue Exception => e
      raise "* ERROR: ~Geometry::line_intersect~\nThe following exception was thrown for line_one: #{line_one}, " \
            "line_two: #{line_two}\n#{e}\n\nConsider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
    end

    def self.contract_intersect_rect?
      [:x, :y, :w, :h]
    end

    def self.to_square(size, x, y, anchor_x = 0.5, anchor_y = nil)
      anchor_y ||= anchor_x
      [x.shift_left(size * anchor_x), y.shift_down(size * anchor_y), size, size]
    rescue Exception => e
      __reraise__(e, ":to_square failed for size: #{size} x: #{x} y: #{y} anchor_x: #{anchor_x} anchor_y: #{anchor_y}.\n#{e}")
    end

    def self.distance(point_one, point_two)
      Math.sqrt((point_two.x - point_one.x)**2 + (point_two.y - point_one.y)**2)
    rescue Exception => e
      __reraise__(e, ":distance failed for point_one: #{point_one} point_two #{point_two}.\n#{e}")
    end

    def self.angle_from(start_point, end_point)
      (Math::PI + Math.atan2(end_point.y - start_point.y, end_point.x - start_point.x)).to_degrees
    rescue Exception => e
      __reraise__(e, ":angle_from failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}")
    end

    def self.angle_to(start_point, end_point)
      angle_from(end_point, start_point)
    rescue Exception => e
      __reraise__(e, ":angle_to failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}")
    end

    def self.point_inside_circle?(point, circle_center_point, radius)
      dx = point.x - circle_center_point.x
      dy = point.y - circle_center_point.y
      dx * dx + dy * dy < radius * radius
    rescue Exception => e
      __reraise__(e, ":point_inside_circle? failed for point: #{point} circle_center_point: #{circle_center_point} " \
                     "radius: #{radius}.\n#{e}")
    end

    def self.inside_rect?(inner_rect, outer_rect, tolerance = 0.0)
      return nil if !inner_rect || !outer_rect
      t = tolerance
      inner_rect.x + t >= outer_rect.x - t &&
        (inner_rect.x + inner_rect.w) - t <= (outer_rect.x + outer_rect.w) + t &&
        inner_rect.y + t >= outer_rect.y - t &&
        (inner_rect.y + inner_rect.h) - t <= (outer_rect.y + outer_rect.h) + t
    rescue Exception => e
      __reraise__(e, ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n#{e}")
    end

    def self.scale_rect_extended(rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
      percentage_x = 1.0 if percentage_x.nil?
      percentage_y = 1.0 if percentage_y.nil?
      anchor_x = 0.0 if anchor_x.nil?
      anchor_y = 0.0 if anchor_y.nil?
      if rect.is_a?(Array)
        x, y, w, h = rect[0], rect[1], rect[2], rect[3]
      else
        x, y, w, h = rect.x, rect.y, rect.w, rect.h
      end
      new_w = w * percentage_x
      new_h = h * percentage_y
      new_x = x + (w - new_w) * anchor_x
      new_y = y + (h - new_h) * anchor_y
      if rect.is_a?(Array)
        [new_x, new_y, new_w, new_h] + (rect[4..-1] || [])
      elsif rect.is_a?(Hash)
        rect.merge(x: new_x, y: new_y, w: new_w, h: new_h)
      else
        rect.x = new_x
        rect.y = new_y
        rect.w = new_w
        rect.h = new_h
        rect
      end
    rescue Exception => e
      __reraise__(e, ":scale_rect_extended failed for rect: #{rect} percentage_x: #{percentage_x} " \
                     "percentage_y: #{percentage_y} anchors_x: #{anchor_x} anchor_y: #{anchor_y}.\n#{e}")
    end

    def self.scale_rect(rect, percentage, *anchors)
      anchors = anchors.flatten
      anchor_x = anchors[0] || 0
      anchor_y = anchors[1] || anchor_x
      scale_rect_extended(rect, percentage_x: percentage, percentage_y: percentage,
                                anchor_x: anchor_x, anchor_y: anchor_y)
    rescue Exception => e
      __reraise__(e, ":scale_rect failed for rect: #{rect} percentage: #{percentage} " \
                     "anchors [#{anchor_x} (x), #{anchor_y} (y)].\n#{e}")
    end

    # A new line Hash: the caller's Hash is neither marked nor changed.
    def self.rect_to_line(rect)
      x = rect.x
      y = rect.y
      rect.to_hash.merge(primitive_marker: :line, x2: (x + rect.w) - 1, y2: y + rect.h)
    end

    def self.rect_center_point(rect)
      { x: rect.x + rect.w.half, y: rect.y + rect.h.half }
    end

    # The quad tree: plain Hash nodes, y up; children of (x, y, w, h) are
    # w / 2 by h / 2 in the numbers' own division.
    def self.quad_tree_bounding_box(rects)
      return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.empty?
      first = rects[0]
      min_x = first.x
      min_y = first.y
      max_x = first.x + first.w
      max_y = first.y + first.h
      rects.each do |r|
        x = r.x
        y = r.y
        right = x + r.w
        top = y + r.h
        min_x = x if x < min_x
        min_y = y if y < min_y
        max_x = right if right > max_x
        max_y = top if top > max_y
      end
      { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
    end

    QUAD_TREE_MAX_DEPTH = 64

    # A loop rather than recursion, with a floor: a zero-size rectangle keeps
    # fitting into ever smaller children, so the descent ends when the halves
    # stop shrinking or QUAD_TREE_MAX_DEPTH levels down; positive sizes are
    # stored where they always were.
    def self.quad_tree_insert_rect(node, rect)
      rx = rect.x
      ry = rect.y
      rw = rect.w
      rh = rect.h
      return nil unless __rect_inside__(rx, ry, rw, rh, node[:bounding_box])
      depth = 0
      while true
        box = node[:bounding_box]
        x = box[:x]
        y = box[:y]
        w = box[:w]
        h = box[:h]
        hw = w / 2
        hh = h / 2
        top_left = node[:top_left] ||= { bounding_box: { x: x, y: y + hh, w: hw, h: hh }, rects: [] }
        top_right = node[:top_right] ||= { bounding_box: { x: x + hw, y: y + hh, w: hw, h: hh }, rects: [] }
        bottom_left = node[:bottom_left] ||= { bounding_box: { x: x, y: y, w: hw, h: hh }, rects: [] }
        bottom_right = node[:bottom_right] ||= { bounding_box: { x: x + hw, y: y, w: hw, h: hh }, rects: [] }
        child = nil
        if depth < QUAD_TREE_MAX_DEPTH && !(hw == w && hh == h)
          if __rect_inside__(rx, ry, rw, rh, top_left[:bounding_box])
            child = top_left
          elsif __rect_inside__(rx, ry, rw, rh, top_right[:bounding_box])
            child = top_right
          elsif __rect_inside__(rx, ry, rw, rh, bottom_left[:bounding_box])
            child = bottom_left
          elsif __rect_inside__(rx, ry, rw, rh, bottom_right[:bounding_box])
            child = bottom_right
          end
        end
        unless child
          rects = node[:rects] ||= []
          rects << rect
          return rects
        end
        node = child
        depth += 1
      end
    end

    # inside_rect? with tolerance 0.0, on values already read; nodes are
    # Hashes, read with Hash lookups.
    def self.__rect_inside__(x, y, w, h, box)
      bx = box[:x]
      by = box[:y]
      x >= bx && (x + w) <= (bx + box[:w]) && y >= by && (y + h) <= (by + box[:h])
    end

    def self.quad_tree_create(rects)
      tree = { bounding_box: quad_tree_bounding_box(rects), rects: [] }
      rects.each { |r| quad_tree_insert_rect(tree, r) } if rects
      tree
    end

    def self.create_quad_tree(rects)
      quad_tree_create(rects)
    end
  end
end

module GeometryDocs
  def docs_method_sort_order
    [:docs_class, :docs_scale_rect]
  end

  def docs_class
    "* DOCS: ~Geometry~\n\nThe Geometry module contains methods for calculations that are frequently used in game development.\n\n"
  end

  def docs_scale_rect
    "* DOCS: ~Geometry#scale_rect~\n" \
    "Given a ~Rectangle~ this function returns a new rectangle with a scaled size.\n\n" \
    "- ~percentage~: the percentage to scale the rectangle by.\n" \
    "- ~anchor_x~: the horizontal anchor of the scaling (0 is the left edge, 1 the right edge).\n" \
    "- ~anchor_y~: the vertical anchor of the scaling (0 is the bottom edge, 1 the top edge).\n\n" \
    "#+begin_src\n" \
    "  def tick args\n" \
    "    baseline_rect = { x: 0, y: 0, w: 100, h: 100 }\n" \
    "    scaled_rect = baseline_rect.scale_rect(0.5, 0.5, 0.5)\n" \
    "    args.outputs.borders << baseline_rect\n" \
    "    args.outputs.borders << scaled_rect\n" \
    "  end\n" \
    "#+end_src\n"
  end
end

# The manual's entry for the geometry functions: a module of its own, so a
# game's own Geometry is not the framework's, and args.geometry answers only
# geometry.
module Geometry
  extend Docs
  extend GeometryDocs
end
