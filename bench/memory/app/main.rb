# Memory benchmark: one of the games below runs for a number of seconds,
# timing every tick; the driver (bench/memory/memory.py) samples resident
# memory from outside. Files in the game folder (written by the driver):
#   game.txt      which game: hash2000, hash9000, lines2000, live300k, target
#   seconds.txt   how long to run once the game ticks
#   baseline.txt  present: a full collection (GC.start) at the start of
#                 every tick, the baseline the same run is measured against
# Prints "BENCH_READY" on its first tick and one "BENCH" line at the end.

require "app/bench_timing.rb"

# The engine's slice of collection each tick, timed as well.
class FFI::MRB
  alias __memory_collect_step__ collect_step

  def collect_step
    started = Time.now.to_f
    __memory_collect_step__
    $memory_gc_ms << (Time.now.to_f - started) * 1000.0 if $bench_window_open
  end
end
$memory_gc_ms = []

# Ticks of the first second belong to start-up: they are timed but not
# counted for the longest tick.
STARTUP_TICKS = 60

def bench_setting(name, fallback)
  text = $zub.read_file(name)
  text && !text.strip.empty? ? text.strip : fallback
end

def memory_hash_sprites(args, n)
  i = 0
  while i < n
    args.outputs.sprites << { x: (i * 7) % 1280, y: (i * 13) % 720, w: 4, h: 4, path: :pixel }
    i += 1
  end
end

def memory_lines(args, n)
  i = 0
  while i < n
    x = (i * 7) % 1280
    y = (i * 13) % 720
    args.outputs.lines << { x: x, y: y, x2: x + 10, y2: y + 10, r: 255 }
    i += 1
  end
end

def memory_live_hashes(args, n)
  list = args.state.live_hashes
  return if list
  list = []
  i = 0
  while i < n
    list << { id: i, value: i * 2 }
    i += 1
  end
  args.state.live_hashes = list
end

# A render target built again every tick and drawn to the screen.
def memory_render_target(args)
  target = args.outputs[:scene]
  target.w = 320
  target.h = 180
  i = 0
  while i < 200
    target.sprites << { x: (i * 7) % 320, y: (i * 13) % 180, w: 4, h: 4, path: :pixel }
    i += 1
  end
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :scene }
end

def memory_play(args, game)
  case game
  when "hash2000" then memory_hash_sprites(args, 2000)
  when "hash9000" then memory_hash_sprites(args, 9000)
  when "lines2000" then memory_lines(args, 2000)
  when "live300k"
    memory_live_hashes(args, 300_000)
    memory_hash_sprites(args, 2000)
  when "target" then memory_render_target(args)
  else raise "unknown memory benchmark game #{game}"
  end
end

def memory_report
  ms = $bench_sim_ms
  counted = ms.length > STARTUP_TICKS ? ms[STARTUP_TICKS..-1] : ms
  over = 0
  counted.each { |v| over += 1 if v > 33.0 }
  elapsed = Time.now.to_f - $bench_started
  gc = $memory_gc_ms
  puts format("BENCH game=%s baseline=%d ticks=%d seconds=%.2f tps=%.2f tick_ms_avg=%.3f tick_ms_p50=%.3f " \
              "tick_ms_p99=%.3f tick_ms_max=%.3f over_33ms=%d gc_ms_avg=%.3f gc_ms_max=%.3f",
              $bench_game, $bench_baseline ? 1 : 0, ms.length, elapsed, ms.length / elapsed, bench_mean(ms),
              bench_percentile(ms, 0.5), bench_percentile(counted, 0.99), bench_percentile(counted, 1.0), over,
              bench_mean(gc), bench_percentile(gc, 1.0))
end

def tick args
  return if $bench_done
  GC.start if $bench_baseline
  unless $bench_started
    $bench_game = bench_setting("game.txt", "hash2000")
    $bench_seconds = bench_setting("seconds.txt", "180").to_f
    $bench_baseline = !$zub.read_file("baseline.txt").nil?
    $bench_started = Time.now.to_f
    $bench_window_open = true
    puts "BENCH_READY"
  end
  memory_play(args, $bench_game)
  return if Time.now.to_f - $bench_started < $bench_seconds
  $bench_window_open = false
  memory_report
  $bench_done = true
  $zub.request_quit
end
