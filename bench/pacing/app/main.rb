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

def tick args
  now = Time.now.to_f
  kind, seconds = pacing_config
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
