# The sample game. Run it, then edit this file and save it while the game
# runs: the runtime reloads it without losing args.state.

require "app/sound_demo.rb"

def boot args
  puts "The sample game booted."
end

def tick args
  args.state.x ||= 640
  args.state.dx ||= 4
  args.state.x += args.state.dx
  args.state.dx = -args.state.dx if args.state.x < 100 || args.state.x > 1180
  sound_demo_tick args

  args.outputs.background_color = [30, 30, 46]
  args.outputs.solids << { x: args.state.x - 50, y: 310, w: 100, h: 100, r: 240, g: 120, b: 60 }
  args.outputs.borders << { x: 40, y: 40, w: 1200, h: 640, r: 200, g: 200, b: 220 }
  args.outputs.lines << { x: 40, y: 360, x2: 1240, y2: 360, r: 90, g: 90, b: 120 }
  args.outputs.labels << { x: 640, y: 620, text: "Quovant", size_enum: 10, alignment_enum: 1,
                           r: 255, g: 255, b: 255 }
  args.outputs.labels << { x: 640, y: 560, text: "Edit mygame/app/main.rb and save it.",
                           alignment_enum: 1, r: 180, g: 180, b: 200 }
  args.outputs.labels << { x: 60, y: 90, text: "tick #{Kernel.tick_count}", r: 180, g: 180, b: 200 }
  args.outputs.labels << { x: 1220, y: 90, text: "mouse #{args.inputs.mouse.x}, #{args.inputs.mouse.y}",
                           alignment_enum: 2, r: 180, g: 180, b: 200 }
end
