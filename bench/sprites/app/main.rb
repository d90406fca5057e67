# Sprites benchmark: N moving 32 x 32 Hash sprites a tick, N read from
# count.txt in the game folder (scripts/bench.sh writes it). After a warm-up
# it measures a window of ticks, prints one "BENCH" line and quits.
#
# Ticks are timed by app/bench_timing.rb (bench/shared, copied in by the
# script).

WARMUP_TICKS = 120
WINDOW_SECONDS = 5.0

require "app/bench_timing.rb"

$bench_game_ms = []
$bench_render_fps_seen = []

def bench_count
  text = $zub.read_file("count.txt")
  # 0 is a real count: the empty tick's own cost.
  text && !text.strip.empty? ? text.to_i : 1000
end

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

def bench_report(n)
  elapsed = $bench_window_end - $bench_window_start
  ticks = $bench_sim_ms.length
  puts format("BENCH n=%d window_start=%.6f window_end=%.6f ticks=%d tps=%.2f sim_ms_avg=%.3f sim_ms_p95=%.3f " \
              "sim_ms_max=%.3f game_ms_avg=%.3f render_fps_avg=%.2f",
              n, $bench_window_start, $bench_window_end, ticks, ticks / elapsed, bench_mean($bench_sim_ms),
              bench_percentile($bench_sim_ms, 0.95), bench_percentile($bench_sim_ms, 1.0),
              bench_mean($bench_game_ms), bench_mean($bench_render_fps_seen))
end

def tick args
  $bench_n ||= bench_count
  $bench_list ||= bench_sprites($bench_n)
  return if $bench_done

  started = Time.now.to_f
  bench_move($bench_list)
  args.outputs.sprites << $bench_list
  args.outputs.labels << { x: 10, y: 710, text: "#{$bench_n} sprites", r: 255, g: 255, b: 255 }
  $bench_game_ms << (Time.now.to_f - started) * 1000.0 if $bench_window_open

  if Kernel.tick_count == WARMUP_TICKS
    $bench_window_open = true
    $bench_window_start = started
    $bench_game_ms.clear
    $bench_sim_ms.clear
  elsif $bench_window_open
    $bench_render_fps_seen << $bench_render_fps
    if started - $bench_window_start >= WINDOW_SECONDS
      $bench_window_open = false
      # This tick closes the window: its own time is not counted.
      $bench_window_end = started
      bench_report($bench_n)
      $bench_done = true
      $zub.request_quit
    end
  end
end
