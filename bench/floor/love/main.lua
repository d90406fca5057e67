-- The same scenes as the engine's benchmark games, in Love2D:
--   love . startup            quit after the first frame
--   love . sprites N SECONDS  N moving 32 x 32 sprites; prints frames/s
local mode, n, seconds
local sprites, image, frames, started, measured_from = {}, nil, 0, 0, nil

function love.load(arg)
  mode = arg[1] or "startup"
  n = tonumber(arg[2] or "9000")
  seconds = tonumber(arg[3] or "5")
  local data = love.image.newImageData(32, 32)
  data:mapPixel(function() return 1, 1, 1, 1 end)
  image = love.graphics.newImage(data)
  math.randomseed(1)
  if mode == "sprites" then
    for i = 1, n do
      sprites[i] = { x = math.random(0, 1247), y = math.random(0, 687),
                     dx = math.random(0, 4) - 2 + 0.5, dy = math.random(0, 4) - 2 + 0.5 }
    end
  end
  started = love.timer.getTime()
end

function love.update()
  if mode == "startup" then
    if frames >= 1 then love.event.quit() end
    return
  end
  for i = 1, n do
    local s = sprites[i]
    s.x = s.x + s.dx
    s.y = s.y + s.dy
    if s.x < 0 or s.x > 1248 then s.dx = -s.dx end
    if s.y < 0 or s.y > 688 then s.dy = -s.dy end
  end
  local now = love.timer.getTime()
  if not measured_from and now - started >= 2 then
    measured_from = now
    frames = 0
  end
  if measured_from and now - measured_from >= seconds then
    print(string.format("LOVE n=%d fps=%.2f", n, frames / (now - measured_from)))
    love.event.quit()
  end
end

function love.draw()
  if mode == "sprites" then
    for i = 1, n do
      local s = sprites[i]
      love.graphics.draw(image, s.x, 720 - s.y - 32)
    end
  else
    love.graphics.draw(image, 10, 10)
  end
  frames = frames + 1
end
