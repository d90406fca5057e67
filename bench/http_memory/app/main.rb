# The web server's memory after bursts of peers, driven by
# http_memory.py (scripts/bench.sh http_memory). config.txt holds the
# port, then "gc" when the game runs a full collection every two seconds.
# The game answers its own routes in its tick:
#   GET /big        the same 20 MB String (made once, at start)
#   POST /up        "ok" (the body is whatever the peer sent)
#   GET /bench/quit "bye", and the run ends
# Everything else is left to the web console.

BIG = "x" * (20 * 1024 * 1024)

$config = $zub.read_file("config.txt").split(" ")

def boot args
  $zub.start_server!(port: $config[0].to_i)
end

def tick args
  GC.start if $config[1] == "gc" && Kernel.tick_count % 120 == 0
  args.inputs.http_requests.each do |req|
    case req.uri
    when "/big"
      req.respond 200, BIG, { "Content-Type" => "application/octet-stream" }
    when "/up"
      req.respond 200, "ok #{req.raw_body.bytesize}"
    when "/bench/quit"
      req.respond 200, "bye"
      $zub.request_quit
    end
  end
end
