# Audio benchmark game. mode.txt in the game folder (scripts/bench.sh writes
# it) holds "<what> <count> <seconds>":
#   none     plays nothing (the baseline of the same game)
#   streams  count dynamic mono 48 kHz streams of 4,800-sample blocks from
#            prepared Arrays
#   files    count looping file sources (sounds/loop.wav)
#   oggs     count distinct Ogg files sounds/long<i>.ogg, played once
#   long     count dynamic stereo 44.1 kHz streams that end after 60 s
#   start    one long Ogg file (sounds/big.ogg) started one second into the
#            window: the tick that starts it, the longest tick until it
#            plays, and how many ticks that took, against the median tick
#            before it (the baseline)
#   heard    "heard 0 <seconds> <file>": sounds/<file> started one second
#            into the window: the tick that starts it and the longest of the
#            next 60, against the median tick before it, and the wall time
#            at which the starting tick began (the script finds when the
#            sound is heard in SDL's disk driver's output)
#            With a count above 1, "heard <count> <seconds> <file>" starts
#            sounds/<i>_<file> for i below count in that tick, and also says
#            how many walks passed until every one knew its length.
#   first    "first 0 <seconds> <file>": no sound until sounds/<file> one
#            second into the window, then sounds/second_<file> a second
#            later: the gaps between the starts of ticks around each, against
#            the median gap before the first
#   startup  the wall time of the game's first tick, then quits
#   refused  "refused <count> <seconds> <file>": every tick starts count
#            entries of sounds/<file> (a file no decoder takes): the ticks'
#            times
#   together "together 0 <seconds> <file> ...": every sounds/<file> started in
#            one tick, one second into the window: that tick and the longest
#            of the next 60 against the median tick before it, the walks until
#            every entry had its :length (or had left args.audio), until every
#            entry had its :cptr, until the first entry had left, and how often
#            an entry showed a :length of 0.0 in the 120 walks after
#   seek     "seek 0 <seconds> <file> <position>": sounds/<file> started one
#            second into the window and a second later sought to <position>
#            seconds: that tick and the longest of the next 60 against the
#            median tick before the start, and the :playtime half a second
#            after the seek
# After a warm-up it times every tick (app/bench_timing.rb, copied in by the
# script), prints one "BENCH" line and quits.

WARMUP_TICKS = 60

require "app/bench_timing.rb"

def bench_mode
  words = ($zub.read_file("mode.txt") || "none 0 10").split(" ")
  [words[0], words[1].to_i, words[2].to_f, words[3], words[4].to_f]
end

# A block source: the same prepared Array every call, for frames_total
# frames (forever when nil).
class BenchStream
  def initialize(block, channels, frames_total)
    @block = block
    @frames = block.length / channels
    @left = frames_total
  end

  def call
    return @block if @left.nil?
    return nil if @left <= 0
    @left -= @frames
    @block
  end
end

def bench_start(args, what, count)
  mono = Array.new(4800) { |i| Math.sin(i * 0.0576) * 0.01 }
  stereo = Array.new(9600) { |i| Math.sin((i / 2) * 0.0627) * 0.01 }
  count.times do |i|
    args.audio[i] =
      case what
      when "streams" then { input: [1, 48000, BenchStream.new(mono, 1, nil)] }
      when "files" then { input: "sounds/loop.wav", looping: true }
      when "oggs" then { input: "sounds/long#{i}.ogg" }
      when "long" then { input: [2, 44100, BenchStream.new(stereo, 2, 60 * 44100)] }
      end
  end
end

START_AT = WARMUP_TICKS + 60

# Mode "start": what the ticks around the start of sounds/big.ogg cost.
def bench_start_big(args, t)
  # The device opens with the first sound: a silent block opens it long
  # before, so that only the file's start is timed.
  args.audio[:open] = { input: [1, 48000, [0.0] * 480] } if t == 1
  if t == START_AT
    $start_index = $bench_sim_ms.length  # this tick's time is the next one recorded
    args.audio[:big] = { input: "sounds/big.ogg" }
  elsif $start_index && !$playing_at && args.audio[:big] && args.audio[:big][:length].to_f > 0
    $playing_at = t
  end
end

# An entry that knows its length (not one whose :length is still a
# placeholder 0.0 or absent).
def bench_length_known?(entry)
  entry[:length] && entry[:length] > 0
end

# Mode "heard": the ticks around starting sounds/<file> (or count files).
def bench_heard(args, t, file, count)
  args.audio[:open] = { input: [1, 48000, [0.0] * 480] } if t == 1
  if t > START_AT && !$known_walks
    keys = count > 1 ? (0...count).to_a : [:file]
    $known_walks = t - START_AT if keys.all? { |k| !args.audio[k] || bench_length_known?(args.audio[k]) }
  end
  return unless t == START_AT
  $start_index = $bench_sim_ms.length
  $start_wall = $bench_tick_started
  if count > 1
    count.times { |i| args.audio[i] = { input: "sounds/#{i}_#{file}" } }
  else
    args.audio[:file] = { input: "sounds/#{file}" }
  end
end

# Mode "together": many files started in one tick.
def bench_together(args, t)
  args.audio[:open] = { input: [1, 48000, [0.0] * 480] } if t == 1
  names = $together_names ||= ($zub.read_file("mode.txt") || "").split(" ")[3..-1]
  if t == START_AT
    $start_index = $bench_sim_ms.length
    names.each_with_index { |name, i| args.audio[i] = { input: "sounds/#{name}", gain: 0.01 } }
    $together_zeros = 0
    return
  end
  return unless $start_index && t <= START_AT + 120
  walk = t - START_AT
  entries = names.each_index.map { |i| args.audio[i] }
  $together_zeros += entries.count { |e| e && e[:length] == 0.0 }
  $known_walks ||= walk if entries.all? { |e| !e || bench_length_known?(e) }
  $started_walks ||= walk if entries.all? { |e| !e || e[:cptr] }
  # The walk by which every file no decoder takes (named "..._refused") has
  # left args.audio.
  refused = names.each_index.select { |i| names[i].include?("_refused") }
  $gone_walk ||= walk if !refused.empty? && refused.all? { |i| entries[i].nil? }
end

def bench_together_line(what, started)
  before = $bench_sim_ms[0...$start_index]
  after = $bench_sim_ms[$start_index..($start_index + 60)] || []
  puts format("BENCH mode=%s baseline_ms=%.4f start_tick_ms=%.4f max_next_60_ms=%.4f known_walks=%d " \
              "started_walks=%d gone_walk=%d zeros=%d window_start=%.6f window_end=%.6f",
              what, bench_percentile(before, 0.5), after[0] || -1.0, after.max || -1.0, $known_walks || -1,
              $started_walks || -1, $gone_walk || 0, $together_zeros || 0, $bench_window_start,
              started)
end

# Mode "first": the gaps between tick starts around a game's first sound.
def bench_first(args, t, file)
  ($tick_starts ||= []) << $bench_tick_started if $bench_tick_started
  if t == START_AT
    $first_at = $tick_starts.length - 1
    args.audio[:first] = { input: "sounds/#{file}" }
  elsif t == START_AT + 60
    $second_at = $tick_starts.length - 1
    args.audio[:second] = { input: "sounds/second_#{file}" }
  end
end

def bench_first_line(what, started)
  gaps = []
  (1...$tick_starts.length).each { |i| gaps << ($tick_starts[i] - $tick_starts[i - 1]) * 1000.0 }
  before = gaps[[$first_at - 60, 0].max...$first_at]
  first_gap = gaps[$first_at] || -1.0
  second_gap = gaps[$second_at] || -1.0
  first_max = gaps[$first_at, 10].max
  second_max = gaps[$second_at, 10].max
  puts format("BENCH mode=%s median_gap_ms=%.4f first_gap_ms=%.4f first_max10_ms=%.4f second_gap_ms=%.4f " \
              "second_max10_ms=%.4f first_length=%s window_start=%.6f window_end=%.6f",
              what, bench_percentile(before, 0.5), first_gap, first_max, second_gap, second_max,
              $first_length || "none", $bench_window_start, started)
end

# Mode "refused": count starts of a file no decoder takes, every tick.
def bench_refused(args, t, count, file)
  return unless $bench_window_open
  # What the last walk left of the entries it was given.
  $left_most = [$left_most || 0, args.audio.length].max if $refusing
  $refusing = true
  # "-": entries with no input, which every walk removes at once (the cost
  # of the entries themselves).
  count.times { |i| args.audio["r#{i}"] = file == "-" ? { gain: 1.0 } : { input: "sounds/#{file}" } }
end

def bench_refused_line(what, count, started)
  puts format("BENCH mode=%s count=%d ticks=%d sim_ms_avg=%.4f sim_ms_p95=%.4f sim_ms_max=%.4f left_most=%d " \
              "window_start=%.6f window_end=%.6f",
              what, count, $bench_sim_ms.length, bench_mean($bench_sim_ms), bench_percentile($bench_sim_ms, 0.95),
              $bench_sim_ms.max || -1.0, $left_most || -1, $bench_window_start, started)
end

def bench_heard_line(what, started)
  before = $bench_sim_ms[0...$start_index]
  after = $bench_sim_ms[$start_index..($start_index + 60)] || []
  top = after.max || -1.0
  entry = args_audio_file_length
  puts format("BENCH mode=%s baseline_ms=%.4f start_tick_ms=%.4f max_next_60_ms=%.4f max_at=%d start_wall=%.6f " \
              "length=%s known_walks=%d window_start=%.6f window_end=%.6f",
              what, bench_percentile(before, 0.5), after[0] || -1.0, top, after.index(top) || -1, $start_wall,
              entry, $known_walks || -1, $bench_window_start, started)
end

def args_audio_file_length
  $heard_length || "gone"
end

# Mode "seek": the tick that writes a new :playtime into sounds/<file>.
def bench_seek(args, t, file, position)
  args.audio[:open] = { input: [1, 48000, [0.0] * 480] } if t == 1
  entry = args.audio[:file]
  if t == START_AT
    $start_index = $bench_sim_ms.length
    args.audio[:file] = { input: "sounds/#{file}" }
  elsif t == START_AT + 60 && entry
    $seek_index = $bench_sim_ms.length
    entry[:playtime] = position
  elsif t == START_AT + 90
    $seek_landed = entry ? entry[:playtime] : -1.0
  end
end

def bench_seek_line(what, started)
  before = $bench_sim_ms[0...$start_index]
  after = ($seek_index && $bench_sim_ms[$seek_index..($seek_index + 60)]) || []
  top = after.max || -1.0
  puts format("BENCH mode=%s baseline_ms=%.4f seek_tick_ms=%.4f max_next_60_ms=%.4f playtime_after=%.3f " \
              "window_start=%.6f window_end=%.6f",
              what, bench_percentile(before, 0.5), after[0] || -1.0, top, $seek_landed || -1.0,
              $bench_window_start, started)
end

def bench_start_line(what, started)
  before = $bench_sim_ms[0...$start_index]
  after = $bench_sim_ms[$start_index..-1] || []
  ticks = $playing_at ? $playing_at - START_AT : -1
  window = after[0..(ticks > 0 ? ticks : after.length)] || []
  top = window.max || -1.0
  puts format("BENCH mode=%s baseline_ms=%.4f start_tick_ms=%.4f max_until_playing_ms=%.4f max_at=%d " \
              "ticks_to_play=%d window_start=%.6f window_end=%.6f playing=%d",
              what, bench_percentile(before, 0.5), after[0] || -1.0, top, window.index(top) || -1, ticks,
              $bench_window_start, started, $playing_at ? 1 : 0)
end

def tick args
  $bench_mode ||= bench_mode
  what, count, seconds, file, position = $bench_mode
  if what == "startup"
    puts format("BENCH mode=startup first_tick_wall=%.6f", Time.now.to_f)
    $zub.request_quit
    return
  end
  return if $bench_done
  t = Kernel.tick_count
  bench_start(args, what, count) if t == 1 &&
                                    !["none", "start", "heard", "seek", "first", "refused", "together"].include?(what)
  bench_seek(args, t, file, position) if what == "seek"
  bench_start_big(args, t) if what == "start"
  bench_heard(args, t, file, count) if what == "heard"
  bench_first(args, t, file) if what == "first"
  bench_refused(args, t, count, file) if what == "refused"
  bench_together(args, t) if what == "together"
  # The length the first walk wrote (the tick after the start sees it).
  if what == "heard" && t == START_AT + 1
    e = args.audio[count > 1 ? 0 : :file]
    $heard_length = e ? e[:length].to_s : "gone"
  end
  $first_length ||= args.audio[:first][:length].to_s if what == "first" && t == START_AT + 1 && args.audio[:first]
  started = Time.now.to_f
  if t == WARMUP_TICKS
    $bench_window_open = true
    $bench_window_start = started
    puts format("BENCH_WINDOW_OPEN at=%.6f", started)
  elsif $bench_window_open && started - $bench_window_start >= seconds
    $bench_window_open = false
    $bench_done = true
    playing = args.audio.length
    if what == "start"
      bench_start_line(what, started)
    elsif what == "heard"
      bench_heard_line(what, started)
    elsif what == "first"
      bench_first_line(what, started)
    elsif what == "refused"
      bench_refused_line(what, count, started)
    elsif what == "seek"
      bench_seek_line(what, started)
    elsif what == "together"
      bench_together_line(what, started)
    else
      puts format("BENCH mode=%s count=%d window_start=%.6f window_end=%.6f ticks=%d sim_ms_avg=%.4f " \
                  "sim_ms_p95=%.4f playing=%d",
                  what, count, $bench_window_start, started, $bench_sim_ms.length, bench_mean($bench_sim_ms),
                  bench_percentile($bench_sim_ms, 0.95), playing)
    end
    $zub.request_quit
  end
end
