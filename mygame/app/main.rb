# The sample game. Edit this file while the game runs and save it: the
# runtime reloads it without losing args.state.

def boot args
  puts "The sample game booted."
end

def tick args
  args.state.ticks ||= 0
  args.state.ticks += 1
  puts "The sample game has ticked #{args.state.ticks} times." if args.state.ticks % 60 == 0
end
