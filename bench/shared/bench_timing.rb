# Shared by the benchmark games (the bench scripts copy it into app/): a
# simulation tick is timed from the engine's first call into the runtime
# (current_fps) to its last (quit_requested?), which covers the game's tick,
# the output step and the audio pass. Ticks count while $bench_window_open.

module ZUB
  class Runtime
    alias __bench_current_fps__ current_fps
    alias __bench_quit_requested__ quit_requested?

    def current_fps(simulation_fps, rendering_fps)
      $bench_tick_started = Time.now.to_f
      $bench_render_fps = rendering_fps
      __bench_current_fps__(simulation_fps, rendering_fps)
    end

    def quit_requested?
      started = $bench_tick_started
      $bench_sim_ms << (Time.now.to_f - started) * 1000.0 if started && $bench_window_open
      __bench_quit_requested__
    end
  end
end

$bench_sim_ms = []

def bench_mean(list)
  return 0.0 if list.empty?
  total = 0.0
  list.each { |v| total += v }
  total / list.length
end

def bench_percentile(list, fraction)
  return 0.0 if list.empty?
  sorted = list.sort
  sorted[((sorted.length - 1) * fraction).round]
end
