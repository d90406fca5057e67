# HTTP benchmark game: 1,000 moving sprites a tick while the web console
# serves, or while the game downloads. config.txt (written by
# scripts/bench.sh) holds "serve <port> <seconds>" or
# "client <url-base> <seconds>". After a warm-up it measures a window of
# ticks (engine tick time from current_fps to quit_requested?) and prints
# one "BENCH" line.

WARMUP_TICKS = 60

# The tick timer (app/bench_timing.rb, copied in by scripts/bench.sh).
require "app/bench_timing.rb"

$config = ($zub.read_file("config.txt") || "serve 9001 10").split(" ")
$mode = $config[0]
$seconds = $config[2].to_f

def boot args
  $zub.start_server!(port: $config[1].to_i) if $mode == "serve"
end

def bench_sprites(n)
  (0...n).map do
    { x: rand(1248), y: rand(688), w: 32, h: 32, path: "sprites/square.png", dx: rand(5) - 2 + 0.5, dy: rand(5) - 2 + 0.5 }
  end
end

def bench_move(sprites)
  sprites.each do |s|
    x = s[:x] + s[:dx]
    y = s[:y] + s[:dy]
    s[:dx] = -s[:dx] if x < 0 || x > 1248
    s[:dy] = -s[:dy] if y < 0 || y > 688
    s[:x] = x
    s[:y] = y
  end
end

def bench_stats
  list = $bench_sim_ms
  return "ticks=0" if list.empty?
  elapsed = $bench_window_end - $bench_window_start
  format("ticks=%d tps=%.2f sim_ms_avg=%.3f sim_ms_p99=%.3f sim_ms_max=%.3f", list.size, list.size / elapsed,
         bench_mean(list), bench_percentile(list, 0.99), bench_percentile(list, 1.0))
end

def start_downloads
  base = $config[1]
  $downloads_started = Time.now.to_f
  $downloads = [$zub.http_get("#{base}/bytes/10000000")]
  20.times { $downloads << $zub.http_get("#{base}/bytes/100000") }
end

def tick args
  $sprites ||= bench_sprites(1000)
  return if $bench_done
  now = Time.now.to_f
  bench_move($sprites)
  args.outputs.sprites << $sprites
  if Kernel.tick_count == WARMUP_TICKS
    $bench_window_open = true
    $bench_window_start = now
    $bench_sim_ms.clear
    start_downloads if $mode == "client" && $config[1] != "none"
    puts "BENCH_READY"
  end
  if $mode == "client" && $downloads && !$downloads_done && $downloads.all? { |d| d[:complete] }
    $downloads_done = now - $downloads_started
    $download_bytes = $downloads.map { |d| d[:response_data].size }.inject(0) { |a, b| a + b }
  end
  return unless $bench_window_open && now - $bench_window_start >= $seconds
  $bench_window_open = false
  $bench_window_end = now
  extra = $mode == "client" ? format(" download_s=%.3f bytes=%d", $downloads_done || -1.0, $download_bytes || 0) : ""
  puts "BENCH mode=#{$mode} #{bench_stats}#{extra}"
  $bench_done = true
  $zub.request_quit
end
