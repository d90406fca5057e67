# Objects the notification bar's per-step work allocates: N calls of
# tick_notification with no notification showing, against the same loop
# calling a method that does nothing (the baseline), and, for scale, with a
# message showing. The collector is off while counting; one "ALLOC" line.

CALLS = 10_000

def live_objects
  counts = ObjectSpace.count_objects
  counts[:TOTAL] - counts[:FREE]
end

# Objects made per call by the block, less what the bare loop makes.
def allocated_per_call
  before = live_objects
  i = 0
  while i < CALLS
    yield
    i += 1
  end
  (live_objects - before).to_f / CALLS
end

def nothing; end

def tick args
  return unless Kernel.tick_count == 90 # the start-up notification has gone
  z = $zub
  GC.start
  GC.disable
  baseline = allocated_per_call { nothing }
  hidden = allocated_per_call { z.tick_notification }
  z.notify!("benchmark message", 1_000_000)
  showing = allocated_per_call { z.tick_notification }
  GC.enable
  puts format("ALLOC calls=%d baseline_per_call=%.3f hidden_per_call=%.3f showing_per_call=%.3f",
              CALLS, baseline, hidden, showing)
  z.request_quit
end
