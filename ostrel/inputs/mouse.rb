module ZUB
  # Opened here so points can include it whatever file defines its methods.
  module Geometry
  end

  # Where a mouse button went down or up, and when.
  class MousePoint
    include Geometry
    include SerializedText

    attr_accessor :x, :y, :point, :created_at, :global_created_at

    def initialize(x, y)
      @x = x
      @y = y
      @point = { x: x, y: y, w: 0, h: 0 }
      @created_at = Kernel.tick_count
      @global_created_at = Kernel.global_tick_count
    end

    def w
      0
    end

    def h
      0
    end

    def left
      x
    end

    def right
      x
    end

    def top
      y
    end

    def bottom
      y
    end

    def created_at_elapsed
      Kernel.tick_count - created_at
    end

    def serialize
      { x: x, y: y, created_at: created_at, global_created_at: global_created_at }
    end

    def to_hash
      serialize
    end
  end

  # The mouse in game coordinates, with this tick's click, release, motion
  # and wheel.
  class Mouse
    include SerializedText

    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y,
                  :click, :up, :previous_click, :moved, :moved_at, :global_moved_at, :wheel,
                  :button_bits, :button_left, :button_middle, :button_right, :button_x1, :button_x2,
                  :has_focus

    def initialize
      @x = 0
      @y = 0
      @previous_x = nil
      @previous_y = nil
      @relative_x = 0
      @relative_y = 0
      @click = nil
      @up = nil
      @previous_click = nil
      @moved = nil
      @moved_at = 0
      @global_moved_at = 0
      @wheel = nil
      @button_bits = 0
      @button_left = false
      @button_middle = false
      @button_right = false
      @button_x1 = false
      @button_x2 = false
      @has_focus = false
    end

    def point
      { x: x, y: y, w: 0, h: 0 }
    end
    alias position point

    def rect
      { x: x, y: y, w: 0, h: 0 }
    end

    def inside_rect?(rect)
      point.inside_rect?(rect)
    end

    def inside_circle?(center, radius)
      point.point_inside_circle?(center, radius)
    end

    def intersect_rect?(other)
      rect.intersect_rect?(other)
    end

    def down
      click
    end

    # Runs after every game tick: this tick's click becomes the previous one.
    def clear
      if click
        previous = MousePoint.new(click.x, click.y)
        previous.created_at = click.created_at
        previous.global_created_at = click.global_created_at
        @previous_click = previous
      end
      @click = nil
      @up = nil
      @moved = nil
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
      nil
    end

    def serialize
      result = {}
      if click
        result[:click] = click.serialize
        result[:down] = click.serialize
      end
      result[:up] = up.serialize if up
      result[:x] = x
      result[:y] = y
      result[:moved] = moved
      result[:moved_at] = moved_at
      result[:has_focus] = has_focus
      result
    end
  end
end
