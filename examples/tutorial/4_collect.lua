-- Step 4: a small game. Collect the six coins as fast as you can; the score
-- and the time are drawn over the picture. Step 3's walker, ground and crates,
-- plus coins that spin and vanish when the walker reaches them.
--   W / S or the up and down arrows   walk forward and back
--   A / D or the left and right arrows turn
--   Escape                            quits
-- With the argument --test the script walks to the nearest coin by itself and
-- the last frame checks the score and the text.
local test = arg[1] == "--test"
Graphics(640, 480)
CreateWorld()
Collisions(1, 1, 1)
AmbientLight(Vec3(0.35, 0.35, 0.4))

local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0.55, 0.7, 0.9, 1))
local sun = CreateDirectionalLight(nil)
RotateEntity(sun, Vec3(50, 30, 0))

local ground = CreateBodyBox(40, 1, 40)
PositionEntity(ground, Vec3(0, -0.5, 0))
EntityType(ground, 1)
local grass = CreateCube(ground)
ScaleEntity(grass, Vec3(40, 1, 40))
EntityColor(grass, Vec4(0.35, 0.6, 0.3, 1))

local walker = CreateController(1.8, 0.4, 0.5, 45)
EntityType(walker, 1)
SetBodyMass(walker, 80)
PositionEntity(walker, Vec3(0, 0.9, 0))
local figure = CreateCylinder(16, 1, walker)
ScaleEntity(figure, Vec3(0.8, 1.8, 0.8))
EntityColor(figure, Vec4(0.9, 0.5, 0.2, 1))

for i = 0, 2 do
  local crate = CreateBodyBox(1, 1, 1)
  EntityType(crate, 1)
  SetBodyMass(crate, 2)
  local a = math.rad(30 + i * 120)
  PositionEntity(crate, Vec3(2.5 * math.sin(a), 0.5, 2.5 * math.cos(a)))
  EntityColor(CreateCube(crate), Vec4(0.6, 0.45, 0.25, 1))
end

-- Coins: flat golden discs on a ring around the start, not bodies: the walker
-- collects one by coming within 1.2 units of it.
local coins = {}
for i = 1, 6 do
  local coin = CreateCylinder(20, 1, nil)
  ScaleEntity(coin, Vec3(0.6, 0.1, 0.6))
  RotateEntity(coin, Vec3(0, 0, 90))
  local a = math.rad(i * 60)
  PositionEntity(coin, Vec3(5 * math.sin(a), 0.8, 5 * math.cos(a)))
  EntityColor(coin, Vec4(1, 0.8, 0.1, 1))
  coins[i] = coin
end

local gbuffer = CreateBuffer(640, 480, 1 + 2 + 4)
local keys = {escape = 27, left = 37, up = 38, right = 39, down = 40, a = 65, d = 68, s = 83, w = 87}
local function down(...)
  for _, k in ipairs({...}) do
    if KeyDown(k) == 1 then return true end
  end
  return false
end

-- The nearest coin still standing, and its distance on the ground.
local function nearestCoin(at)
  local best, bestDistance
  for _, coin in ipairs(coins) do
    if EntityHidden(coin) == 0 then
      local p = EntityPosition(coin)
      local d = math.sqrt((p.x - at.x) ^ 2 + (p.z - at.z) ^ 2)
      if not best or d < bestDistance then best, bestDistance = coin, d end
    end
  end
  return best, bestDistance
end

local heading, score, started, finished, target = 0, 0, AppTime(), nil, nil
local textLit, frame = 0, 0
while AppTerminate() == 0 and KeyHit(keys.escape) == 0 do
  UpdateAppTime()  -- AppTime() and the frame's speed move on once per frame
  local at = EntityPosition(walker)
  local forward, turn = 0, 0
  if test then
    -- Keep the coin chosen until it is collected: two coins at the same distance
    -- would otherwise take turns and the walker would never turn to either.
    if not target or EntityHidden(target) == 1 then target = nearestCoin(at) end
    if target then
      local p = EntityPosition(target)
      local want = math.deg(math.atan2(at.x - p.x, p.z - at.z))
      local diff = (want - heading + 540) % 360 - 180
      turn = math.max(-2, math.min(2, diff / 3))
      forward = math.abs(diff) < 45 and 1 or 0.3
    end
  else
    if down(keys.w, keys.up) then forward = 1 elseif down(keys.s, keys.down) then forward = -1 end
    if down(keys.d, keys.right) then turn = -1 elseif down(keys.a, keys.left) then turn = 1 end
  end
  heading = heading + turn * 3
  walker:Update(heading, forward * 5, 0, 0, 30, 1)
  UpdateWorld(1)

  at = EntityPosition(walker)
  local coin, distance = nearestCoin(at)
  if coin and distance < 1.2 then
    HideEntity(coin)
    score = score + 1
    if score == #coins then finished = AppTime() end
  end
  for _, c in ipairs(coins) do TurnEntity(c, Vec3(2, 0, 0)) end

  local back = math.rad(heading)
  PositionEntity(camera, Vec3(at.x + 7 * math.sin(back), at.y + 4, at.z - 7 * math.cos(back)))
  PointEntity(camera, walker, 3, 1, 0)

  SetBuffer(gbuffer)
  RenderWorld(0)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  -- Text is drawn over the lit picture, blended (SetBlend 1) so the letters' edges are smooth.
  local seconds = ((finished or AppTime()) - started) / 1000
  SetBlend(1)
  DrawText(string.format("Coins %d/%d   Time %.1f s", score, #coins, seconds), 8, 8)
  if finished then DrawText("All coins collected!", 8, 8 + FontHeight()) end
  SetBlend(0)
  frame = frame + 1
  if frame % 30 == 0 then textLit = 0 end
  for y = 8, frame % 30 == 0 and 8 + FontHeight() or 0 do
    for x = 8, 8 + TextWidth("Coins 0/6") do
      local r, g, b = GetPixel(x, y)
      if r > 200 and g > 200 and b > 200 then textLit = textLit + 1 end
    end
  end
  Flip(0)
end

Print(string.format("score %d of %d, text pixels %d", score, #coins, textLit))
Exit((not test or (score >= 2 and textLit > 20)) and 0 or 3)
