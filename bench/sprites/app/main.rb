# Sprites benchmark: N moving 32 x 32 Hash sprites a tick, N read from
# count.txt in the game folder (scripts/bench.sh writes it). After a warm-up
# it measures a window of ticks, prints one "BENCH" line and quits.
#
# The window and the timing are app/bench_window.rb and app/bench_timing.rb
# (bench/shared, copied in by the script).

require "app/bench_window.rb"

# With atlas_keys.txt (scripts/bench.sh atlas writes it) the sprites use
# that many image paths, sprites/atlas/s<i>.png, each with an @200 variant:
# with hd on every path is a key of the texture atlas.
def bench_paths
  text = $zub.read_file("atlas_keys.txt")
  keys = text ? text.to_i : 0
  return ["sprites/square.png"] if keys <= 0
  (0...keys).map { |i| "sprites/atlas/s#{i}.png" }
end

def bench_sprites(n)
  sprites = []
  paths = bench_paths
  i = 0
  while i < n
    sprites << { x: rand(1248), y: rand(688), w: 32, h: 32, path: paths[i % paths.length],
                 dx: rand(5) - 2 + 0.5, dy: rand(5) - 2 + 0.5 }
    i += 1
  end
  sprites
end

def bench_move(sprites)
  i = 0
  n = sprites.length
  while i < n
    s = sprites[i]
    x = s[:x] + s[:dx]
    y = s[:y] + s[:dy]
    s[:dx] = -s[:dx] if x < 0 || x > 1248
    s[:dy] = -s[:dy] if y < 0 || y > 688
    s[:x] = x
    s[:y] = y
    i += 1
  end
end

def tick args
  $bench_n ||= bench_count
  $bench_list ||= bench_sprites($bench_n)
  bench_tick($bench_n) do
    bench_move($bench_list)
    args.outputs.sprites << $bench_list
    args.outputs.labels << { x: 10, y: 710, text: "#{$bench_n} sprites", r: 255, g: 255, b: 255 }
  end
end
