# Recording benchmark. mode.txt (written by scripts/bench.sh) picks what one
# run does with N inputs (count.txt), ten to a tick:
#   idle    nothing: the memory baseline
#   record  record N inputs and keep them (memory), then time stop_recording
#           against writing the same text twice with write_file (baseline)
#   replay  time start_replay of the file the record run saved against
#           reading and splitting it (baseline); keep the replay (memory)
#   tick_ascending, tick_descending
#           the same for N inputs all of one tick (tick_ascending.txt and
#           tick_descending.txt, written by the script): their ids in order
#           and in reverse order, which the replay sorts
#   load    time start_replay of load.txt (count.txt inputs, each on a tick
#           of its own, written by the script); the script runs it with this
#           build and with the build before, for files of several sizes
# Prints one "BENCH" line and holds 60 ticks with what it keeps (writing
# hold.txt first) so the script can read the process's memory, and quits.

def seconds
  started = Time.now.to_f
  yield
  Time.now.to_f - started
end

def record(n)
  $recording.start 1
  rec = $recording
  fill_s = seconds do
    i = 0
    while i < n
      rec.instance_variable_set(:@tick_count, i / 10) if i % 10 == 0
      rec.record_input_history(:key_down_raw, 97 + i % 26, i % 3, 2)
      i += 1
    end
  end
  GC.start
  $hold_ticks = 60
  $after_hold = lambda do
    stop_s = seconds { $recording.stop "bench_replay.txt" }
    text = $zub.read_file("bench_replay.txt")
    base_s = seconds do
      $zub.write_file("copy_a.txt", text)
      $zub.write_file("copy_b.txt", text)
    end
    puts format("BENCH mode=record inputs=%d fill_s=%.3f stop_s=%.3f write_twice_baseline_s=%.3f bytes=%d",
                n, fill_s, stop_s, base_s, text.bytesize)
  end
end

# Reading and splitting the file: what any loader of it does at least.
def read_split_s(file)
  seconds do
    text = $zub.read_file(file)
    text.split("\n").each { |l| l.split(",") }
  end
end

def replay(n)
  GC.start
  start_s = seconds { $replay.start "bench_replay.txt" }
  GC.start
  ticks = $replay_data[:input_history].length
  stage_s = seconds { 50.times { $recording.stage_replay_values } }
  $after_hold = lambda do
    base_s = read_split_s("bench_replay.txt")
    puts format("BENCH mode=replay inputs=%d start_replay_s=%.3f read_split_baseline_s=%.3f ticks=%d stage_50_s=%.4f",
                n, start_s, base_s, ticks, stage_s)
  end
end

# Medians of 5 rounds, each a load and its baseline.
def replay_one_tick(n, mode)
  file = "#{mode}.txt"
  starts = []
  bases = []
  ordered = true
  5.times do |round|
    $replay.stop if round > 0
    GC.start
    starts << seconds { $replay.start file }
    inputs = $replay_data[:input_history][100_000]
    ordered &&= inputs.length == n * ZUB::Recording::INPUT_FIELDS && inputs[0] == 1 &&
                inputs[-ZUB::Recording::INPUT_FIELDS] == n
    GC.start
    bases << read_split_s(file)
  end
  median = ->(values) { values.sort[values.length / 2] }
  $after_hold = lambda do
    puts format("BENCH mode=%s inputs=%d start_replay_s=%.3f read_split_baseline_s=%.3f ordered=%s (medians of 5)",
                mode, n, median.(starts), median.(bases), ordered)
  end
end

def load_file(n)
  GC.start
  start_s = seconds { $replay.start "load.txt" }
  ticks = $replay_data[:input_history].length
  puts format("BENCH mode=load inputs=%d start_replay_s=%.3f ticks=%d", n, start_s, ticks)
end

def tick(args)
  if Kernel.tick_count == 1 && !$ran
    $ran = true
    n = ($zub.read_file("count.txt") || "100000").to_i
    mode = ($zub.read_file("mode.txt") || "idle").strip
    record(n) if mode == "record"
    replay(n) if mode == "replay"
    replay_one_tick(n, mode) if mode.start_with?("tick_")
    load_file(n) if mode == "load"
    puts "BENCH mode=idle" if mode == "idle"
    $quit_at = Kernel.global_tick_count + 60
    # The script reads the process's memory while it holds.
    $zub.write_file("hold.txt", "hold")
    return
  end
  if $quit_at && Kernel.global_tick_count >= $quit_at
    if $after_hold
      hold = $after_hold
      $after_hold = nil
      hold.call
      $quit_at = Kernel.global_tick_count + 30
      return
    end
    $zub.request_quit
  end
end
