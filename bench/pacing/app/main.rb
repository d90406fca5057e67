# Pacing benchmark game (bench/pacing/pacing.py): how many ticks a game gets
# a second of wall time. config.txt (written by the driver) holds the game's
# kind and the seconds to measure:
#   empty         nothing in its tick
#   long20        one 20 ms tick in ten
#   long100       one 100 ms tick a second
#   slow_display  2,000 sprites a tick, for a display the driver slows down
# The window runs from tick 95 to the first tick at least that many seconds
# later whose number is 95 modulo 60: both ends on the same phase of the long
# ticks, away from the steps that follow them. Prints one "BENCH" line.
#
#   target        6,000 moving sprites a tick drawn into a render target the
#                 game keeps and shows whole; each press of "a" (the driver's
#                 input script) turns the target to a colour of its own for
#                 20 ticks. The script writes "pressed_<n>" right after its
#                 n-th press. Writes "ready" at tick 95, prints "BENCH_PRESS
#                 n=<press> at=<wall-clock seconds> colour=<r>,<g>,<b>
#                 ticks=<the tick that saw it less the one that first read
#                 pressed_<n>>" as it sees each press, and 40 ticks after the
#                 PRESSES-th press the "BENCH" line for the ticks since tick
#                 95, then quits.

WINDOW_START = 95

def pacing_config
  $pacing_config ||= begin
    words = ($zub.read_file("config.txt") || "").split
    [words[0] || "empty", (words[1] || "20").to_f]
  end
end

def pacing_busy(ms)
  finish = Time.now.to_f + ms / 1000.0
  while Time.now.to_f < finish
  end
end

def pacing_sprites(args)
  i = 0
  while i < 2000
    args.outputs.sprites << { x: (i * 7) % 1280, y: (i * 13) % 720, w: 4, h: 4, path: :pixel }
    i += 1
  end
end

PRESSES = 8
PRESS_COLOURS = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0],
                 [255, 0, 255], [0, 255, 255], [255, 128, 0], [128, 0, 255]].freeze

def pacing_target(args, now, t)
  r = ($target_run ||= { presses: 0, at: nil, files: 0, file_tick: {} })
  $zub.write_file("ready", "1") if t == WINDOW_START
  if r[:files] < PRESSES && $zub.read_file("pressed_#{r[:files] + 1}")
    r[:files] += 1
    r[:file_tick][r[:files]] = t
  end
  if args.inputs.keyboard.key_down.a && r[:presses] < PRESSES
    n = (r[:presses] += 1)
    r[:at] = t
    # The file comes right after the press; seen in a later tick, it is
    # looked for again here.
    if !r[:file_tick][n] && $zub.read_file("pressed_#{n}")
      r[:files] = n
      r[:file_tick][n] = t
    end
    lag = r[:file_tick][n] ? t - r[:file_tick][n] : 0
    puts "BENCH_PRESS n=#{n} at=#{format('%.3f', now)} colour=#{PRESS_COLOURS[n - 1].join(',')} ticks=#{lag}"
  end
  if r[:presses] == PRESSES && t - r[:at] == 40
    elapsed = now - $pacing_started
    ticks = t - WINDOW_START
    puts "BENCH kind=target ticks=#{ticks} seconds=#{format('%.3f', elapsed)} " \
         "tps=#{format('%.3f', ticks / elapsed)}"
    $zub.request_quit
  end
  showing = r[:at] && t - r[:at] < 20
  target = args.outputs[:rt]
  target.w = 1280
  target.h = 720
  target.background_color = (showing ? PRESS_COLOURS[r[:presses] - 1] : [40, 40, 40]) + [255]
  i = 0
  while i < 6000
    target.sprites << { x: (i * 7 + t) % 600, y: (i * 13) % 300, w: 4, h: 4, path: :pixel }
    i += 1
  end
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :rt }
end

def tick args
  now = Time.now.to_f
  kind, seconds = pacing_config
  if kind == "target"
    $pacing_started = now if Kernel.tick_count == WINDOW_START
    pacing_target(args, now, Kernel.tick_count)
    return
  end
  t = Kernel.tick_count
  if t == WINDOW_START
    $pacing_started = now
  elsif $pacing_started && t % 60 == WINDOW_START % 60 && now - $pacing_started >= seconds
    elapsed = now - $pacing_started
    ticks = t - WINDOW_START
    puts "BENCH kind=#{kind} ticks=#{ticks} seconds=#{format('%.3f', elapsed)} " \
         "tps=#{format('%.3f', ticks / elapsed)}"
    $zub.request_quit
  end
  case kind
  when "long20" then pacing_busy(20) if t % 10 == 0
  when "long100" then pacing_busy(100) if t % 60 == 0
  when "slow_display" then pacing_sprites(args)
  end
end
