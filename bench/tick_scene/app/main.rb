# TICK scene benchmark: N one-pixel sprites a tick in the 160 x 90 scene,
# N from count.txt, the way from variant.txt: "sld" calls sld!(x, y) N times,
# "direct" pushes the same N Hash sprites straight into the scene's sprites
# (the baseline). The measuring is app/bench_window.rb (bench/shared).

require "app/bench_window.rb"

$bench_variant = ($zub.read_file("variant.txt") || "sld").strip

if $bench_variant == "direct"
  def tick args
    n = ($bench_n ||= bench_count)
    scene = args.outputs[:scene]
    scene.w = 160
    scene.h = 90
    scene.background_color = [0, 0, 0, 0]
    args.state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
    bench_tick(n) do
      sprites = args.outputs[:scene].sprites
      i = 0
      while i < n
        sprites << { x: i % 160, y: (i / 160) % 90, w: 1, h: 1, path: :pixel, r: 255, g: 255, b: 255, a: 255 }
        i += 1
      end
    end
    args.outputs.sprites << args.state.tweet_scene
  end
else
  TICK do |_args|
    n = ($bench_n ||= bench_count)
    bench_tick(n) do
      i = 0
      while i < n
        sld!(i % 160, (i / 160) % 90)
        i += 1
      end
    end
  end
end
