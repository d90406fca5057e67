# The top-level object the game's tick is defined on.
$top_level = self

class Object
  # The 32 colours of the tick shorthand's palette, as [r, g, b].
  def create_tweetcart_palette
    [[0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38], [217, 160, 102],
     [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48], [55, 148, 110], [75, 105, 47],
     [82, 75, 36], [50, 60, 57], [63, 63, 116], [48, 96, 130], [91, 110, 225], [99, 155, 255],
     [95, 205, 228], [203, 219, 252], [255, 255, 255], [155, 173, 183], [132, 126, 135], [105, 106, 106],
     [89, 86, 82], [118, 66, 138], [172, 50, 50], [217, 87, 99], [215, 123, 186], [143, 151, 74],
     [138, 111, 48]]
  end
end

module ZUB
  # A game written as one block: TICK { |args| ... } draws into a small
  # scene (160 x 90 unless scene! says otherwise) that is scaled up to the
  # screen, with terse helpers. They reach the current args through $args.
  module TickShorthand
    # The game's tick while a TICK block is the game (TICK makes the
    # top-level tick call it).
    def __tick_shorthand__(args)
      scene = args.outputs[:scene]
      scene.w = 160
      scene.h = 90
      scene.background_color = [0, 0, 0, 0]
      # Looked up once a tick for sld!.
      @__scene_sprites__ = scene.sprites
      args.state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
      $tweetcart_palette ||= create_tweetcart_palette
      @__tick_block__.call(args) if @__tick_block__
      args.outputs.sprites << args.state.tweet_scene
    end

    def no_clr!(render_target_name = :scene)
      $args.outputs[render_target_name].clear_before_render = false
    end

    def no_clear!(render_target_name = :scene)
      no_clr!(render_target_name)
    end

    def bg!(*rgb)
      r = rgb[0] || 255
      g = rgb[1] || r
      b = rgb[2] || g
      $args.outputs.background_color = [r, g, b]
    end

    def slds
      $args.outputs[:scene].sprites
    end

    # Stands for a parameter not given: sld! is called thousands of times a
    # tick, and optional parameters cost far less than collecting them all
    # into an Array.
    NO_ARG = Object.new.freeze

    # The parameters are read by their count: x, y; x, y, colour; x, y, w,
    # h; x, y, w, h, colour; x, y, w, h, r, g, b (and more, ignored).
    def sld!(x = NO_ARG, y = NO_ARG, p3 = NO_ARG, p4 = NO_ARG, p5 = NO_ARG, p6 = NO_ARG, p7 = NO_ARG, *more)
      sprites = @__scene_sprites__ || slds
      if NO_ARG.equal?(p3)
        __sld_unknown__(x, y) if NO_ARG.equal?(y)
        return sprites << { x: x, y: y, w: 1, h: 1, path: :pixel, r: 255, g: 255, b: 255, a: 255 }
      end
      if NO_ARG.equal?(p4)
        __sld_unknown__(x, y, p3) unless p3.is_a?(Array)
        return sprites << __sld_coloured__(x, y, 1, 1, p3)
      end
      if NO_ARG.equal?(p5)
        return sprites << { x: x, y: y, w: p3 || 1, h: p4 || 1, path: :pixel, r: 255, g: 255, b: 255, a: 255 }
      end
      if NO_ARG.equal?(p6)
        __sld_unknown__(x, y, p3, p4, p5) unless p5.is_a?(Array)
        return sprites << __sld_coloured__(x, y, p3 || 1, p4 || 1, p5)
      end
      __sld_unknown__(x, y, p3, p4, p5, p6) if NO_ARG.equal?(p7)
      sprites << { x: x, y: y, w: p3 || 1, h: p4 || 1, path: :pixel, r: p5 || 255, g: p6 || 255, b: p7 || 255,
                   a: 255 }
    end

    # Within a colour a missing r is 255, g takes r, b takes g, a is 255.
    def __sld_coloured__(x, y, w, h, colour)
      r = colour[0] || 255
      g = colour[1] || r
      b = colour[2] || g
      { x: x, y: y, w: w, h: h, path: :pixel, r: r, g: g, b: b, a: colour[3] || 255 }
    end

    def __sld_unknown__(*params)
      params = params.reject { |p| NO_ARG.equal?(p) }
      raise "I don't know how to render #{params} with reasonable defaults."
    end

    def slds!(*os)
      return sld!(*os) if os[0].is_a?(Numeric)
      os.each { |o| sld!(*o) }
    end

    def sin_r(radians)
      Math.sin(radians)
    end

    def cos_r(radians)
      Math.cos(radians)
    end

    def sin(degrees)
      Math.sin(degrees.to_radians)
    end

    def cos(degrees)
      Math.cos(degrees.to_radians)
    end

    def sin_d(degrees)
      sin(degrees)
    end

    def cos_d(degrees)
      cos(degrees)
    end

    def tc
      $args.state.tick_count
    end

    def scene!(w = 1280, h = 720, scale = nil)
      unless w.is_a?(Numeric) && h.is_a?(Numeric) && w > 0 && h > 0
        raise ArgumentError, "scene! needs a width and a height above 0, not #{w.inspect} x #{h.inspect}."
      end
      args = $args
      scene = args.outputs[:scene]
      scene.w = w
      scene.h = h
      grid = args.grid
      # As numbers, not whole ones: a scene larger than the grid is drawn
      # smaller, and 200 x 100 fills the width at 6.4.
      scale ||= [grid.w.fdiv(w), grid.h.fdiv(h)].min
      sprite = args.state.tweet_scene
      sprite[:w] = w * scale
      sprite[:h] = h * scale
      sprite[:x] = (grid.w - w * scale) / 2
      sprite[:y] = (grid.h - h * scale) / 2
      sprite
    end

    def pal
      $tweetcart_palette
    end

  end
end

# Defines the game's tick from the block, with the shorthand's helpers. The
# tick is the same top-level method "def tick" defines, so whichever of the
# two a reload runs last is the game: a TICK game edited into a "def tick"
# one switches over, and back.
def TICK(&block)
  $top_level.extend(ZUB::TickShorthand)
  $top_level.instance_variable_set(:@__tick_block__, block)
  Object.__send__(:define_method, :tick) { |args| __tick_shorthand__(args) }
  nil
end
