# Costs of the developer tools, each against its baseline in the same run,
# in alternating rounds (medians of ROUNDS):
# - check_framerate, which runs after every step, against a loop calling a
#   method that does nothing;
# - a traced method call against the same call untraced;
# - backup_create of a 100 KB source file against writing that file once
#   below the base folder (the raw write the backup cannot avoid).
# One "DEVTOOLS" line; the machine may be shared, so figures are noisy.

ROUNDS = 9
FRAMERATE_CALLS = 20_000
TRACE_CALLS = 5_000
BACKUPS = 20

def now_ms
  Time.now.to_f * 1000
end

def per_call_ms(count)
  started = now_ms
  i = 0
  while i < count
    yield
    i += 1
  end
  (now_ms - started) / count
end

def median(values)
  sorted = values.sort
  sorted[sorted.length / 2]
end

def nothing; end

class Walker
  def step(a, b)
    a + b
  end
end

def tick args
  return unless Kernel.tick_count == 30
  z = $zub
  source = ("# a line of a fair-sized source file, padded to make 100 KB of text\n" * 1600)[0, 100 * 1024]
  z.write_file "app/big_source.rb", source
  rows = Hash.new { |h, k| h[k] = [] }
  walker = Walker.new
  ROUNDS.times do
    rows[:empty] << per_call_ms(FRAMERATE_CALLS) { nothing }
    rows[:framerate] << per_call_ms(FRAMERATE_CALLS) { z.check_framerate }
    ZUB::Trace.untrace_classes!
    rows[:untraced] << per_call_ms(TRACE_CALLS) { walker.step(1, 2) }
    trace!(walker)
    rows[:traced] << per_call_ms(TRACE_CALLS) { walker.step(1, 2) }
    $trace_puts = []
    ZUB::Trace.untrace_classes!
    rows[:write] << per_call_ms(BACKUPS) { z.write_file_root "tmp/bench_raw_write.rb", source }
    rows[:backup] << per_call_ms(BACKUPS) { z.backup_create "app/big_source.rb" }
  end
  m = {}
  rows.each { |k, v| m[k] = median(v) }
  puts format("DEVTOOLS check_framerate_ms=%.5f empty_call_ms=%.5f check_framerate_cost_ms=%.5f " \
              "untraced_call_ms=%.5f traced_call_ms=%.5f " \
              "raw_write_100kb_ms=%.3f backup_create_100kb_ms=%.3f",
              m[:framerate], m[:empty], m[:framerate] - m[:empty], m[:untraced], m[:traced],
              m[:write], m[:backup])
  z.request_quit
end
