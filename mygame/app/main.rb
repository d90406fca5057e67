# The sample game. Move the blob with the arrow keys or WASD; the mouse
# position is shown at the bottom. Edit this file and save it while the game
# runs: the runtime reloads it without losing args.state.

require "app/sound_demo.rb"

def boot args
  puts "The sample game booted."
end

def tick args
  move_blob args
  draw_scene args
  sound_demo_tick args
end

# Four pixels a tick along each axis the keys ask for, kept on the screen.
def move_blob args
  blob = args.state.blob ||= { x: 592, y: 312, w: 96, h: 96 }
  keys = args.inputs.keyboard
  blob.x = (blob.x + keys.left_right * 4).clamp(0, 1280 - blob.w)
  blob.y = (blob.y + keys.up_down * 4).clamp(0, 720 - blob.h)
end

def draw_scene args
  blob = args.state.blob
  mouse = args.inputs.mouse
  args.outputs.background_color = [30, 30, 46]
  args.outputs.borders << { x: 40, y: 40, w: 1200, h: 640, r: 200, g: 200, b: 220 }
  args.outputs.sprites << { x: blob.x, y: blob.y, w: blob.w, h: blob.h, path: "sprites/blob.png" }
  args.outputs.solids << { x: mouse.x - 4, y: mouse.y - 4, w: 8, h: 8, r: 250, g: 150, b: 170 }
  args.outputs.labels << { x: 640, y: 640, text: "Quovant", size_enum: 10, alignment_enum: 1,
                           r: 255, g: 255, b: 255 }
  args.outputs.labels << { x: 640, y: 580, text: "Arrow keys or WASD move the blob.",
                           alignment_enum: 1, r: 180, g: 180, b: 200 }
  args.outputs.labels << { x: 60, y: 90, text: "tick #{Kernel.tick_count}", r: 180, g: 180, b: 200 }
  args.outputs.labels << { x: 1220, y: 90, text: "mouse #{mouse.x.to_i}, #{mouse.y.to_i}",
                           alignment_enum: 2, r: 180, g: 180, b: 200 }
end
