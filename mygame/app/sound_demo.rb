# A short sound on the space bar: one args.audio entry per press, which the
# runtime removes once it has played out. Called from tick in main.rb.
def sound_demo_tick args
  if args.inputs.keyboard.key_down.space
    args.state.blips = (args.state.blips || 0) + 1
    args.audio["blip #{args.state.blips}"] = { input: "sounds/blip.wav" }
  end
  args.outputs.labels << { x: 640, y: 140, text: "Press space for a sound.", alignment_enum: 1,
                           r: 180, g: 180, b: 200 }
end
