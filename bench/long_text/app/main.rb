# Long text from games and peers, driven by long_text.py (scripts/bench.sh
# long_text). config.txt holds "wrap", "gaps" or "serve <port>".
#
#   wrap:  add_text of one 50 KB word and of 1,000 lines of 100 characters
#          into a hidden console, against building the same strings (the
#          baseline); add_text of one text of 100,000 lines (5 MB) against
#          splitting it; alternating rounds, medians. One "BENCH" line each.
#          Then whole steps: one puts of the 100,000 lines (the step, its
#          log reaching the console included) against a step that splits
#          the same text.
#   gaps:  five puts of 100,000 lines, a second apart; the gaps between the
#          game's ticks around each (gap_figures).
#   flood: "flood N SECONDS": N puts of a short numbered line every tick
#          for SECONDS of wall time, then "flood_done.txt" (in the game
#          folder) gets the lines printed, the ticks and the seconds, and
#          the game asks to quit (flood_figures). "flood N 0" prints until
#          it is told to quit, writing "tick.txt" (the tick and the seconds
#          since the first) every tick, so a driver sees it tick or stop.
#          "flood N SECONDS print": the lines are printed (Kernel#print),
#          not put.
#   large: "large MB": a String of MB megabytes, made and collected first,
#          put three times in three ticks; one "BENCH large" line with the
#          gaps between the game's ticks around them (large_figures).
#   serve: serves on the port; "/bench/window/NAME" starts a window of
#          timed ticks called NAME (ending the one before), "/bench/report"
#          prints one "BENCH" line per window and quits. Every other path is
#          left to the web console (a not-found answer, logged).
#
# A tick is timed from the engine's first call into the runtime
# (current_fps) to its last (quit_requested?), plus the log hand-over that
# follows it (new_log_entry, where logged lines reach the console).

ROUNDS = 9
WORD_BYTES = 50_000
LINES = 1000
LINE_CHARS = 100
LONG_LINES = 100_000
STEP_ROUNDS = 5

module ZUB
  class Runtime
    alias __lt_current_fps__ current_fps
    alias __lt_quit_requested__ quit_requested?
    alias __lt_new_log_entry__ new_log_entry

    def current_fps(simulation_fps, rendering_fps)
      $lt_window << $lt_tick_ms + $lt_log_ms if $lt_window && $lt_tick_ms
      # The step whose tick asked for it (steps that catch up run no tick).
      if $lt_measure && $lt_tick_ms
        $lt_steps[$lt_measure] << $lt_tick_ms + $lt_log_ms
        $lt_measure = nil
      end
      $lt_tick_ms = nil
      $lt_log_ms = 0.0
      $lt_started = Time.now.to_f
      __lt_current_fps__(simulation_fps, rendering_fps)
    end

    def quit_requested?
      $lt_tick_ms = (Time.now.to_f - $lt_started) * 1000.0 if $lt_started
      __lt_quit_requested__
    end

    def new_log_entry(level, ticks, subsystem, str)
      started = Time.now.to_f
      begin
        __lt_new_log_entry__(level, ticks, subsystem, str)
      ensure
        $lt_log_ms += (Time.now.to_f - started) * 1000.0 if $lt_log_ms
      end
    end
  end
end

$config = ($zub.read_file("config.txt") || "wrap").split(" ")
$windows = []

def boot args
  $zub.start_server!(port: $config[1].to_i) if $config[0] == "serve"
end

def median(list)
  sorted = list.sort
  sorted[sorted.length / 2]
end

def ms_of
  started = Time.now.to_f
  yield
  (Time.now.to_f - started) * 1000.0
end

def word_of(round)
  ((round % 10).to_s) * WORD_BYTES
end

def lines_of(round)
  (0...LINES).map { |i| "#{round} line #{i} " + "x" * (LINE_CHARS - 8 - i.to_s.length - round.to_s.length) + " end" }
end

def long_text_of(round)
  (0...LONG_LINES).map { |i| "#{round} line #{i} " + "x" * 40 }.join("\n")
end

def wrap_figures
  build_word = []
  add_word = []
  build_lines = []
  add_lines = []
  split_long = []
  add_long = []
  ROUNDS.times do |round|
    console = ZUB::Console.new
    # A fresh text each round: the console would count a repeat instead.
    build_word << ms_of { word_of(round) }
    add_word << ms_of { console.add_text(word_of(round)) }
    build_lines << ms_of { lines_of(round) }
    add_lines << ms_of { lines_of(round).each { |l| console.add_text(l) } }
    long = long_text_of(round)
    split_long << ms_of { long.split("\n") }
    add_long << ms_of { console.add_text(long) }
  end
  puts format("BENCH wrap_word_50kb build_ms=%.3f add_text_ms=%.3f extra_ms=%.3f target_ms<=10",
              median(build_word), median(add_word), median(add_word) - median(build_word))
  puts format("BENCH wrap_1000_lines build_ms=%.3f add_text_ms=%.3f extra_ms=%.3f",
              median(build_lines), median(add_lines), median(add_lines) - median(build_lines))
  puts format("BENCH add_text_100000_lines split_ms=%.3f add_text_ms=%.3f target_ms<30",
              median(split_long), median(add_long))
end

# Whole steps, alternating: a step that splits the text (the baseline), then
# one that puts it; each step timed with its log's hand-over to the console.
def step_figures
  $lt_steps ||= { split: [], puts: [] }
  round = (Kernel.tick_count - 11) / 4
  if round >= STEP_ROUNDS
    puts format("BENCH step_100000_lines split_step_ms=%.3f puts_step_ms=%.3f target_ms<30",
                median($lt_steps[:split]), median($lt_steps[:puts]))
    $zub.request_quit
    return
  end
  # Tick 0 of a round makes the text, 1 splits it, 2 collects, 3 puts it.
  # Each measured step starts after a full collection: the garbage of the
  # step before (100,000 Strings) would otherwise be collected in it.
  case (Kernel.tick_count - 11) % 4
  when 0
    $lt_text = long_text_of(round)
    GC.start
  when 1
    $lt_measure = :split
    $lt_text.split("\n")
  when 2
    GC.start
  when 3
    $lt_measure = :puts
    puts $lt_text
  end
end

def report
  $windows.each do |name, ticks|
    sorted = ticks.sort
    p99 = sorted.empty? ? 0 : sorted[((sorted.length - 1) * 0.99).round]
    mean = ticks.empty? ? 0 : ticks.inject(0.0) { |a, b| a + b } / ticks.length
    puts format("BENCH window=%s ticks=%d mean_ms=%.3f p99_ms=%.3f longest_ms=%.3f", name, ticks.length, mean, p99,
                sorted.last || 0)
  end
end

# The gaps between the game's ticks around one puts of LONG_LINES lines: from
# the start of the tick that puts to the start of the next, and the longest
# gap of the GAP_AFTER ticks after that (what the puts leaves to them). The
# texts are made first, and the collector has run since, so that only the
# puts and what follows it fall between the ticks. One "BENCH gaps" line
# with every round's two figures.
GAP_ROUNDS = 5
GAP_AFTER = 10
GAP_EVERY = 60

# Notes when this tick started; the tick's number.
def tick_started
  t = Kernel.tick_count
  ($tick_starts ||= {})[t] = Time.now.to_f
  t
end

# Milliseconds from the start of tick t to the start of the next.
def gap_after(t)
  ($tick_starts[t + 1] - $tick_starts[t]) * 1000.0
end

def gap_figures
  t = tick_started
  if t == 5
    $gap_texts = (0...GAP_ROUNDS).map { |r| long_text_of(r + 100) }
    GC.start
    return
  end
  round = t / GAP_EVERY - 1
  if round >= 0 && round < GAP_ROUNDS && t % GAP_EVERY == 0
    ($gap_puts_ticks ||= []) << t
    puts $gap_texts[round]
    $gap_texts[round] = nil
  end
  last = GAP_EVERY * GAP_ROUNDS + GAP_AFTER + 2
  return unless t == last
  figures = $gap_puts_ticks.map do |p|
    format("%.1f/%.1f", gap_after(p), (p + 1...p + 1 + GAP_AFTER).map { |i| gap_after(i) }.max)
  end
  puts "BENCH gaps #{figures.join(" ")}"
  $zub.request_quit
end

# A debugging loop that prints every tick. The lines are numbered from 0
# over the whole run, so the driver can tell how many reached the files.
def flood_figures
  count = $config[1].to_i
  seconds = $config[2].to_f
  $flood_started ||= Time.now.to_f
  return if $flood_done
  first = $flood_lines || 0
  t = Kernel.tick_count
  i = 0
  printed = $config[3] == "print"
  while i < count
    line = "flood line #{first + i} of tick #{t} ........................"
    printed ? print(line + "\n") : puts(line)
    i += 1
  end
  $flood_lines = first + count
  elapsed = Time.now.to_f - $flood_started
  return $zub.write_file("tick.txt", "#{t} #{elapsed}") if seconds == 0
  return if elapsed < seconds
  $flood_done = true
  $zub.write_file("flood_done.txt", "#{$flood_lines} #{t + 1} #{elapsed}")
  $zub.request_quit
end

# Three puts of one prepared String of $config[1] megabytes in three ticks:
# the gaps between the starts of the ticks from the one before the first
# puts to LARGE_AFTER ticks after the last, the longest first.
LARGE_AT = 60
LARGE_AFTER = 10

def large_figures
  t = tick_started
  if t == 5
    $large_text = "x" * ($config[1].to_i * 1_000_000)
    GC.start
  elsif t >= LARGE_AT && t < LARGE_AT + 3
    puts $large_text
  elsif t == LARGE_AT + 3
    $large_text = nil
  elsif t == LARGE_AT + 3 + LARGE_AFTER
    gaps = (LARGE_AT - 1...t).map { |i| gap_after(i).round(1) }
    puts "BENCH large longest=#{gaps.max} gaps=#{gaps.join(",")}"
    $zub.request_quit
  end
end

def tick args
  return gap_figures if $config[0] == "gaps"
  return large_figures if $config[0] == "large"
  return flood_figures if $config[0] == "flood"
  if $config[0] == "wrap"
    wrap_figures if Kernel.tick_count == 10
    step_figures if Kernel.tick_count > 10
    return
  end
  args.inputs.http_requests.each do |req|
    if req.uri.start_with?("/bench/window/")
      $lt_window = []
      $windows << [req.uri.sub("/bench/window/", ""), $lt_window]
      req.respond 200, "ok"
    elsif req.uri == "/bench/report"
      $lt_window = nil
      report
      req.respond 200, "ok"
      $zub.request_quit
    end
  end
end
