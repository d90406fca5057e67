module ZUB
  # One finger on a touch screen, in game coordinates.
  class FingerTouch
    include SerializedText

    attr_accessor :x, :y, :moved, :moved_at, :global_moved_at, :down_at, :global_down_at,
                  :touch_order, :first_tick_down

    def initialize
      @x = 0
      @y = 0
      @moved = false
      @moved_at = 0
      @global_moved_at = 0
      @down_at = 0
      @global_down_at = 0
      @touch_order = 0
      @first_tick_down = true
    end

    def point
      [x, y]
    end
    alias position point

    def inside_rect?(rect)
      { x: x, y: y, w: 0, h: 0 }.inside_rect?(rect)
    end

    def inside_circle?(center, radius)
      { x: x, y: y, w: 0, h: 0 }.point_inside_circle?(center, radius)
    end

    def serialize
      { x: x, y: y, touch_order: touch_order, moved: moved, moved_at: moved_at,
        global_moved_at: global_moved_at, down_at: down_at, global_down_at: global_down_at }
    end
  end
end
