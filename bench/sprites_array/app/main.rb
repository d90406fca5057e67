# Array sprites against Hash sprites: N new 32 x 32 sprites a tick, each
# pushed on its own into args.outputs.sprites, N from count.txt, the form
# from variant.txt: "array" pushes [x, y, w, h, path], "hash" the same
# values as { x:, y:, w:, h:, path: } (the baseline). The measuring is
# app/bench_window.rb (bench/shared).

require "app/bench_window.rb"

$bench_variant = ($zub.read_file("variant.txt") || "array").strip

def tick args
  n = ($bench_n ||= bench_count)
  sprites = args.outputs.sprites
  t = Kernel.tick_count
  bench_tick(n) do
    i = 0
    if $bench_variant == "hash"
      while i < n
        sprites << { x: (i * 7 + t) % 1248, y: (i * 13) % 688, w: 32, h: 32, path: "sprites/square.png" }
        i += 1
      end
    else
      while i < n
        sprites << [(i * 7 + t) % 1248, (i * 13) % 688, 32, 32, "sprites/square.png"]
        i += 1
      end
    end
  end
end
