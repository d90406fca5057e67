# Plays sounds/tone.wav and, at tick 60, is ready to quit: with "request"
# in mode.txt it writes ready.txt (in the base folder) and asks to quit;
# otherwise it writes ready.txt and waits for SIGTERM.
MODE = ($zub.read_file("mode.txt") || "sigterm").strip

def tick args
  args.audio[:tone] ||= { input: "sounds/tone.wav", looping: true }
  return unless Kernel.tick_count == 60
  $zub.write_file_root "ready.txt", "ready\n"
  $zub.request_quit if MODE == "request"
end
