function love.conf(t)
  t.window.title = "love"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 1
  t.modules.joystick = false
  t.modules.physics = false
end
