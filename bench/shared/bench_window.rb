# The measuring window of the benchmark games (scripts/bench.sh copies this
# file and bench_timing.rb, which times each tick, into the game's app/
# folder). After a warm-up it measures a window of ticks, prints one "BENCH"
# line and quits.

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

def bench_report(n)
  elapsed = $bench_window_end - $bench_window_start
  ticks = $bench_sim_ms.length
  puts format("BENCH n=%d window_start=%.6f window_end=%.6f ticks=%d tps=%.2f sim_ms_avg=%.3f sim_ms_p95=%.3f " \
              "sim_ms_max=%.3f game_ms_avg=%.3f render_fps_avg=%.2f",
              n, $bench_window_start, $bench_window_end, ticks, ticks / elapsed, bench_mean($bench_sim_ms),
              bench_percentile($bench_sim_ms, 0.95), bench_percentile($bench_sim_ms, 1.0),
              bench_mean($bench_game_ms), bench_mean($bench_render_fps_seen))
end

# Call once a tick with the time the game's work started; the block is the
# game's work of the tick, timed. Opens the window after the warm-up and
# closes it (report, quit) after WINDOW_SECONDS.
def bench_tick(n)
  return if $bench_done
  started = Time.now.to_f
  yield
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
      bench_report(n)
      $bench_done = true
      $zub.request_quit
    end
  end
end
