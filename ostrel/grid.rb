module ZUB
  # args.grid: the logical screen's coordinate system. Setting an origin tells
  # the renderer how to map game coordinates (origin bottom-left, y up) to
  # the screen (y down).
  class Grid
    include Serialize

    SCREEN_Y_DIRECTION = -1.0

    attr_accessor :name, :bottom, :top, :left, :right, :center_x, :center_y, :rect, :origin_x, :origin_y,
                  :left_margin, :bottom_margin,
                  :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                  :allscreen_width, :allscreen_height, :allscreen_offset_x, :allscreen_offset_y,
                  :native_width, :native_height, :native_scale, :native_scale_enum,
                  :device_left, :device_right, :device_top, :device_bottom, :device_width, :device_height,
                  :render_offset_x, :render_offset_y
    attr_reader :center
    attr_accessor :ffi_draw

    def initialize(runtime)
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      origin_bottom_left!
    end

    def orientation
      @runtime.orientation
    end

    def transform_x(x)
      @origin_x + x
    end

    def untransform_x(x)
      x - @origin_x
    end

    # The mapping is its own inverse.
    def transform_y(y)
      @origin_y + y * SCREEN_Y_DIRECTION
    end

    def untransform_y(y)
      @origin_y + y * SCREEN_Y_DIRECTION
    end

    def w
      @runtime.logical_width
    end

    def h
      @runtime.logical_height
    end

    def w_half
      w.half
    end

    def h_half
      h.half
    end

    def x
      0
    end

    def y
      0
    end

    def bottom_right
      [@right, @bottom].point
    end

    def origin_bottom_left!
      return nil if @name == :bottom_left
      lw = w
      lh = h
      __set_origin__(:bottom_left, 0.0, lh, 0.0, lw, lh, 0.0, lw.half, lh.half)
      @left_margin = 0.0
      @bottom_margin = 0.0
      @native_width ||= lw
      @native_height ||= lh
      @native_scale ||= 1.0
      @native_scale_enum ||= 1.0
      nil
    end

    def origin_center!
      return nil if @name == :center
      lw = w
      lh = h
      __set_origin__(:center, lw.half, lh.half, -lw.half, lw.half, lh.half, -lh.half, 0.0, 0.0)
      @render_width ||= lw
      @render_height ||= lh
      @render_scale ||= 1.0
      @render_offset_x ||= 0
      @render_offset_y ||= 0
      nil
    end

    %w[width height scale scale_enum].each do |suffix|
      define_method("render_#{suffix}") do
        __warn_deprecated__("render_#{suffix}", "native_#{suffix}")
        send("native_#{suffix}")
      end
      define_method("render_#{suffix}=") do |value|
        __warn_deprecated__("render_#{suffix}=", "native_#{suffix}=")
        send("native_#{suffix}=", value)
      end
    end

    def inspect
      serialize.to_s
    end

    def to_s
      inspect
    end

    private

    def __set_origin__(name, origin_x, origin_y, left, right, top, bottom, center_x, center_y)
      @name = name
      @origin_x = origin_x
      @origin_y = origin_y
      @left = left
      @right = right
      @top = top
      @bottom = bottom
      @center_x = center_x
      @center_y = center_y
      @rect = [left, bottom, w, h].rect
      @center = [center_x, center_y].point
      @ffi_draw.set_grid(origin_x, origin_y, SCREEN_Y_DIRECTION) if @ffi_draw
      @device_left ||= left
      @device_right ||= right
      @device_top ||= top
      @device_bottom ||= bottom
      @device_width ||= w
      @device_height ||= h
    end

    def __warn_deprecated__(old_name, new_name)
      @deprecation_warned ||= {}
      return if @deprecation_warned[old_name]
      @deprecation_warned[old_name] = true
      log "* WARNING: ~Grid##{old_name} is deprecated. Use Grid##{new_name} instead.\n"
    end
  end
end
