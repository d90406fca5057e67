# The game of the HTTP burst benchmark (http_burst.py, scripts/bench.sh
# http_burst). config.txt holds the port. The game measures its own ticks
# between "/bench/start" and "/bench/stop" (which answers the count, the
# seconds and the longest gap between two ticks) and answers:
#   POST /up        "ok " and the size of the body it got
#   GET /big        the same 4 MB String (made once, at start)
#   GET /bench/quit "bye", and the run ends
# Everything else is left to the web console.

BIG = "x" * (4 * 1024 * 1024)

$config = $zub.read_file("config.txt").split(" ")

def boot args
  $zub.start_server!(port: $config[0].to_i)
end

def tick args
  now = Time.now.to_f
  if $window_start
    gap = now - $last_tick
    $longest_gap = gap if gap > $longest_gap
    $window_ticks += 1
  end
  $last_tick = now
  args.inputs.http_requests.each do |req|
    case req.uri
    when "/up"
      req.respond 200, "ok #{req.raw_body.bytesize}"
    when "/big"
      req.respond 200, BIG, { "Content-Type" => "application/octet-stream" }
    when "/bench/start"
      $window_start = now
      $window_ticks = 0
      $longest_gap = 0.0
      req.respond 200, "started"
    when "/bench/stop"
      seconds = now - ($window_start || now)
      req.respond 200, "ticks=#{$window_ticks || 0} seconds=#{seconds} gap_ms=#{(($longest_gap || 0.0) * 1000).round}"
      $window_start = nil
    when "/bench/quit"
      req.respond 200, "bye"
      $zub.request_quit
    end
  end
end
