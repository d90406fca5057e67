# The game of the HTTP burst benchmark (http_burst.py, scripts/bench.sh
# http_burst; also http_lockout, http_readers and http_stalled). config.txt
# holds the port and, optionally, the size of "/big" in bytes (default
# 4 MB). The game measures its own ticks between "/bench/start" and
# "/bench/stop" (which answers the count, the seconds and the longest gap
# between two ticks) and answers:
#   POST /up        "ok " and the size of the body it got
#   GET /big        the same String of that size (made once, at start)
#   GET /bench/quit "bye", and the run ends
# Everything else is left to the web console.

$config = $zub.read_file("config.txt").split(" ")
BIG = "x" * ($config[1] ? $config[1].to_i : 4 * 1024 * 1024)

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
