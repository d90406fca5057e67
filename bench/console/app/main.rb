# The console's cost, every figure against its baseline in the same run:
#   open:  simulation ms a tick with the console open over a full 1,000-line
#          log, against the same game with it closed;
#   puts:  1,000 one-line puts a tick into a hidden console, against the
#          same puts with the console disabled and taking no log lines;
#   idle:  one call of a hidden console's tick, against an empty method.
# Phases alternate (four rounds) so drift on the shared machine hits both
# sides. One "CONSOLE" line per comparison. Timing: app/bench_timing.rb.

require "app/bench_timing.rb"

PHASE_TICKS = 120
SETTLE_TICKS = 10
ROUNDS = 4
PHASES = [:closed, :open, :puts_disabled, :puts_hidden].freeze
IDLE_CALLS = 20_000

# The baseline's console takes no log lines at all.
module ZUB
  class Console
    alias __bench_add_text__ add_text

    def add_text(obj, loglevel = -1)
      return nil if $bench_mute_console
      __bench_add_text__(obj, loglevel)
    end
  end
end

$phase_ms = Hash.new { |h, k| h[k] = [] }

def phase_at(t)
  i = (t / PHASE_TICKS) % PHASES.length
  round = t / (PHASE_TICKS * PHASES.length)
  [PHASES[i], round, t % PHASE_TICKS]
end

def enter_phase(phase)
  c = $console
  c.enable
  $bench_mute_console = false
  c.hide if c.visible?
  case phase
  when :open
    c.log = (0...1000).map { |i| "line #{i} " + "x" * 50 }
    c.show
    # Already slid in: the measured ticks draw the whole panel.
    c.toggled_at -= 120
  when :puts_disabled
    c.disable
    $bench_mute_console = true
  end
end

def idle_figures(args)
  c = $console
  c.enable
  c.hide if c.visible?
  t0 = Time.now.to_f
  IDLE_CALLS.times { bench_nothing(args) }
  t1 = Time.now.to_f
  IDLE_CALLS.times { c.tick(args) }
  t2 = Time.now.to_f
  [(t1 - t0) * 1000.0 / IDLE_CALLS, (t2 - t1) * 1000.0 / IDLE_CALLS]
end

def bench_nothing(_args); end

def report(a, b, label_a, label_b, name)
  ma = bench_mean($phase_ms[a])
  mb = bench_mean($phase_ms[b])
  puts format("CONSOLE %s %s_ms=%.3f %s_ms=%.3f extra_ms=%.3f ticks=%d/%d", name, label_a, ma, label_b, mb, mb - ma,
              $phase_ms[a].length, $phase_ms[b].length)
end

def tick args
  t = Kernel.tick_count - 30
  $bench_window_open = false
  return if t < 0
  if t >= PHASE_TICKS * PHASES.length * ROUNDS
    $bench_mute_console = false
    report(:closed, :open, "closed", "open", "open_full_log")
    report(:puts_disabled, :puts_hidden, "disabled", "hidden", "puts_1000")
    c = $console
    t0 = Time.now.to_f
    1000.times { |i| "bench line #{i}" }
    t1 = Time.now.to_f
    1000.times { |i| c.add_text("bench line #{i}", 2) }
    t2 = Time.now.to_f
    puts format("CONSOLE add_text_1000 strings_ms=%.3f add_text_ms=%.3f extra_ms=%.3f", (t1 - t0) * 1000, (t2 - t1) * 1000,
                (t2 - t1 - (t1 - t0)) * 1000)
    base, idle = idle_figures(args)
    puts format("CONSOLE idle_hidden empty_call_ms=%.5f hidden_tick_ms=%.5f extra_ms=%.5f", base, idle, idle - base)
    $zub.request_quit
    return
  end
  phase, _round, at = phase_at(t)
  enter_phase(phase) if at == 0
  if phase == :puts_disabled || phase == :puts_hidden
    i = 0
    while i < 1000
      puts "bench line #{i}"
      i += 1
    end
  end
  # The tick timed is the next one, whose console step sees this phase.
  if at >= SETTLE_TICKS
    $bench_sim_ms = $phase_ms[phase]
    $bench_window_open = true
  end
end
