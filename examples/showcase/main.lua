-- Gem Hollow: a small game in Lua alone. Walk over a generated landscape and
-- collect the eight gems; the stone pillar by the start keeps the score.
--
--   build/bin/vtplay examples/showcase/main.lua          play
--   build/bin/vtplay --headless --frames 200 examples/showcase/main.lua --test
--                    a scripted walk that checks what a player would notice
--
-- Controls: W A S D walk, the mouse or the arrow keys turn, Shift runs,
-- Space jumps, Escape quits.
--
-- What it shows: the land, its vegetation, the lamps, rocks, gems and the
-- score keeper come from one scene file (land.vaz, written at build time by
-- tools/showcasegen with all the other data); the player is a character
-- controller carrying an animated figure; crates are bodies it pushes; a gate
-- swings on a hinge and a bridge of planks hangs on ball joints; a fire burns
-- with flames and smoke (emitters), lamps glow with halos (coronas); the fire
-- crackles and a lamp hums where they stand (sources, the listener on the
-- camera); a second figure walks round the fire; a picked gem sends the
-- message "collected" to the keeper, whose own script counts it.
local testMode, view = false, nil
for _, a in ipairs(arg) do
  if a == "--test" then testMode = true end
  if a:sub(1, 7) == "--view=" then view = a:sub(8) end  -- a fixed camera: gate, bridge, lamp or fire
end

local W, H = 640, 480
Graphics(W, H)
local world = CreateWorld()
Collisions(1, 1, 1)
AmbientLight(Vec3(0.42, 0.42, 0.48))
SetShadowQuality(1)
local gbuffer = CreateBuffer(W, H, 1 + 2 + 4)  -- depth, colour, normals

-- The scene file: the terrain with its vegetation and the static models.
local scene = LoadScene("abstract::land.vaz")
if not scene then
  Print("showcase: land.vaz is missing; build the target showcase_data")
  Exit(1)
end
local land, keeper
local gems, lamps = {}, {}
for i = 1, CountChildren(scene) do
  local e = GetChild(scene, i)
  local name = GetEntityKey(e, "name")
  if name == "land" then
    land = e
  elseif name == "keeper" then
    keeper = e
    EntityType(e, 1)
  elseif name == "gem" then
    gems[#gems + 1] = e
  else
    EntityType(e, 1)  -- lamps and rocks stop the player
    if name == "lamp" then lamps[#lamps + 1] = e end
  end
end

local function ground(x, z) return TerrainElevation(land, x, z) end

-- The sun and the camera; the listener rides on the camera.
local sun = CreateDirectionalLight(nil)
RotateEntity(sun, Vec3(50, 35, 0))
sun:SetColor(Vec4(1, 0.95, 0.85, 1))
SetShadowmapSize(sun, 512)  -- a quarter of the default: the shadow pass is the frame's largest cost
local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0.55, 0.7, 0.9, 1))
CameraRange(camera, 0.1, 160)
CreateListener(camera)

-- Sounds.
local fireSound = LoadSound("abstract::fire.wav")
local chime = LoadSound("abstract::chime.wav")
local hum = LoadSound("abstract::hum.wav")

-- The player: a controller carrying a figure whose feet are at its bottom.
local start = Vec3(0, 0, -15)
local player = CreateController(1.8, 0.4, 0.5, 45)
EntityType(player, 1)
SetBodyMass(player, 80)
PositionEntity(player, Vec3(start.x, ground(start.x, start.z) + 1.0, start.z))
local avatar = LoadMesh("abstract::figure.gmf", player)
PositionEntity(avatar, Vec3(0, -0.9, 0))

-- Crates to push: boxes of wood, pushed by the player like any body.
local crateMat = LoadMaterial("abstract::crate.mat")
local plankMat = LoadMaterial("abstract::plank.mat")
local function box(size, x, y, z, mass, material)
  local b = CreateBodyBox(size.x, size.y, size.z)
  local m = CreateCube(b)
  ScaleEntity(m, size)
  PaintEntity(m, material)
  PositionEntity(b, Vec3(x, y, z))
  EntityType(b, 1)
  SetBodyMass(b, mass)
  if mass > 0 then SetBodyFriction(b, 0.4, 0.3) end
  return b
end
local crates = {}
for _, c in ipairs({{0, -7}, {-3, -4}, {-3, -2.9}, {-4.2, -3.4}}) do
  crates[#crates + 1] = box(Vec3(1, 1, 1), c[1], ground(c[1], c[2]) + 0.55, c[2], 2, crateMat)
end
local pushed = crates[1]
local pushedFrom = EntityPosition(pushed, 1)

-- A gate: two posts and a lintel, the door hanging on a hinge at the left post.
local gx, gz = 10, -14
local gy = ground(gx, gz)
local post = box(Vec3(0.2, 2.4, 0.2), gx - 0.75, gy + 1.2, gz, 0, plankMat)
box(Vec3(0.2, 2.4, 0.2), gx + 0.75, gy + 1.2, gz, 0, plankMat)
box(Vec3(1.7, 0.2, 0.2), gx, gy + 2.5, gz, 0, plankMat)
local door = box(Vec3(1.24, 2.1, 0.08), gx, gy + 1.12, gz, 3, plankMat)
local hingePoint = Vec3(gx - 0.64, gy + 1.1, gz)
local hinge = CreateJointHinge(post, door, hingePoint, Vec3(0, 1, 0))
local doorReach = PointDistance(EntityPosition(door, 1), hingePoint)
SetHingeJointLimits(hinge, -110, 110)

-- A bridge over the gully: planks between two banks, each edge held by two
-- ball joints so the deck bends along its length but does not twist.
local bx0, bx1, bz = -24.6, -15.4, 0
local deck = math.max(ground(bx0, bz), ground(bx1, bz)) - 0.1
local bankA = box(Vec3(0.8, 0.4, 2.4), bx0 - 0.4, deck, bz, 0, plankMat)
local bankB = box(Vec3(0.8, 0.4, 2.4), bx1 + 0.4, deck, bz, 0, plankMat)
local planks, plankCount = {}, 9
local length = (bx1 - bx0) / plankCount
local previous = bankA
for i = 1, plankCount + 1 do
  local x = bx0 + (i - 1) * length
  local plank = i <= plankCount and box(Vec3(length - 0.04, 0.1, 2), x + length / 2, deck + 0.15, bz, 3, plankMat) or bankB
  for _, side in ipairs({-0.9, 0.9}) do
    CreateJointBall(previous, plank, Vec3(x, deck + 0.15, bz + side))
  end
  planks[#planks + 1] = plank
  previous = plank
end

-- The fire: logs, flames, smoke, a flickering light and its crackle.
local fx, fz = 7, 5
local fy = ground(fx, fz)
local fire = CreatePivot(nil)
PositionEntity(fire, Vec3(fx, fy, fz))
for k = 0, 2 do
  local log = CreateCylinder(8, 1, fire)
  ScaleEntity(log, Vec3(0.18, 1.2, 0.18))
  RotateEntity(log, Vec3(80, k * 60, 0))
  PositionEntity(log, Vec3(0, 0.12, 0))
  PaintEntity(log, plankMat)
  log:SetColor(Vec4(0.45, 0.3, 0.2, 1))
end
local pit = CreateBodyCylinder(0.9, 0.3)
PositionEntity(pit, Vec3(fx, fy + 0.15, fz))
EntityType(pit, 1)
local flames = CreateEmitter(70, 650, Vec3(0, 1.4, 0))
EntityParent(flames, fire, 0)
PositionEntity(flames, Vec3(0, 0.2, 0))
SetEmitterArea(flames, Vec3(0.6, 0.1, 0.6))
SetEmitterWaver(flames, 1.2)
SetEmitterRadius(flames, 0.28, 0.06)
flames:SetColor(Vec4(1, 0.5, 0.12, 1))
PaintEntity(flames, LoadMaterial("abstract::fire_flame.mat"))
local smoke = CreateEmitter(45, 3500, Vec3(0, 1.1, 0))
EntityParent(smoke, fire, 0)
PositionEntity(smoke, Vec3(0, 1.2, 0))
SetEmitterArea(smoke, Vec3(0.4, 0.1, 0.4))
SetEmitterWaver(smoke, 0.5)
SetEmitterRadius(smoke, 0.2, 0.9)
smoke:SetColor(Vec4(0.4, 0.4, 0.42, 0.35))
PaintEntity(smoke, LoadMaterial("abstract::fire_smoke.mat"))
local fireLight = CreatePointLight(9, fire)
PositionEntity(fireLight, Vec3(0, 1, 0))
fireLight:SetColor(Vec4(1, 0.6, 0.3, 1))
EntityShadowMode(fireLight, 0)  -- it sits among the logs; a flicker would redraw six shadow views a frame
local crackle = CreateSource(fireSound, 1)
crackle:SetPosition(Vec3(fx, fy + 0.5, fz))
crackle:SetRange(30)
PlaySource(crackle)

-- The lamps: a bulb under each shade with its light and halo; the first hums.
for i, lamp in ipairs(lamps) do
  local bulb = CreatePivot(lamp)
  PositionEntity(bulb, Vec3(0.5, 2.68, 0))
  local halo = CreateCorona(bulb)
  SetCoronaRadius(halo, 0.45)
  halo:SetColor(Vec4(1, 0.85, 0.55, 1))
  local light = CreatePointLight(7, bulb)
  light:SetColor(Vec4(1, 0.85, 0.6, 1))
  EntityShadowMode(light, 0)
  if i == 1 then
    local buzz = CreateSource(hum, 1)
    buzz:SetPosition(EntityPosition(bulb, 1))
    buzz:SetRange(12)
    buzz:SetVolume(0.5)
    PlaySource(buzz)
  end
end

-- A villager walking round the fire.
local villager = LoadMesh("abstract::figure.gmf")
local walkLength = math.max(1, AnimationLength(villager, 0))

-- Which way a yaw turns: +1 when a yaw of 90 degrees faces +X, else -1.
local probe = CreatePivot(nil)
RotateEntity(probe, Vec3(0, 90, 0))
local turn = TFormVector(Vec3(0, 0, 1), probe, nil).x > 0 and 1 or -1
FreeEntity(probe)
local function yawTowards(dx, dz) return turn * math.deg(math.atan2(dx, dz)) end

-- The camera follows the player from behind and above.
local yaw, pitch = 0, 18
local function placeCamera()
  local p = EntityPosition(player, 1)
  local r = math.rad(yaw * turn)
  local back = 5.5 * math.cos(math.rad(pitch))
  local x, z = p.x - math.sin(r) * back, p.z - math.cos(r) * back
  local y = math.max(p.y + 0.8 + 5.5 * math.sin(math.rad(pitch)), ground(x, z) + 0.5)
  PositionEntity(camera, Vec3(x, y, z))
  RotateEntity(camera, Vec3(pitch, yaw, 0))
  TurnEntity(camera, Vec3(-8, 0, 0))
end

-- The scripted walk of the test: points to head for, one after the other,
-- each given at most 150 frames (a point the player cannot reach is skipped);
-- at the end the player stands and faces the fire.
local route = {{0, -11}, {0, -4.5}, {3, -2}}
local leg, legFrames, frames = 1, 0, 0
local function scriptedInput()
  local p = EntityPosition(player, 1)
  local target = route[leg]
  if not target then return yawTowards(fx - p.x, fz - p.z), 0 end
  local dx, dz = target[1] - p.x, target[2] - p.z
  legFrames = legFrames + 1
  if dx * dx + dz * dz < 0.5 * 0.5 or legFrames > 150 then
    Print(string.format("frame %d: leg %d ends %.1f m from its point", frames, leg, math.sqrt(dx * dx + dz * dz)))
    leg, legFrames = leg + 1, 0
    return scriptedInput()
  end
  return yawTowards(dx, dz), 6
end

local function count(x0, y0, x1, y1, test)
  local n = 0
  for y = math.max(0, y0), math.min(H - 1, y1), 2 do
    for x = math.max(0, x0), math.min(W - 1, x1), 2 do
      if test(GetPixel(x, y)) then n = n + 1 end
    end
  end
  return n
end

local function renderScene()
  SetBuffer(gbuffer)
  RenderWorld(0)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
end

-- Bright yellow to orange pixels around the fire pit, where the flames are.
local function flamePixels()
  local at = CameraUnproject(camera, Vec3(fx, fy + 0.5, fz))
  local cx, cy = math.floor(at.x), math.floor(at.y)
  return count(cx - 40, cy - 60, cx + 40, cy + 30, function(r, g, b) return r > 220 and g > 110 and r > b + 90 end),
         cx, cy
end

local function scoreOf() return tonumber(GetEntityKey(keeper, "score", "0")) or 0 end
local function scoreText() return string.format("Gems: %d / %d", scoreOf(), #gems) end

if not testMode then
  HideMouse()
  MoveMouse(W / 2, H / 2)
end
local firstScoreText = scoreText()
local lastScoreText = firstScoreText
local firePixels, fireX, fireY, lowest = 0, 0, 0, 1e9
local started, finishedAt = nil, nil
local frameMs, frameStart = 0, nil
local walk = 0
UpdateAppTime()
while AppTerminate() == 0 and KeyHit(27) == 0 do
  UpdateAppTime()
  local now = AppTime()
  if frameStart then frameMs = frameMs * 0.9 + (now - frameStart) * 0.1 end
  if frames == 30 then started = now end  -- the first frames load and compile
  frameStart = now

  -- Input: the test walks its route; a player uses the keys and the mouse.
  local move, strafe, jump = 0, 0, 0
  if testMode then
    yaw, move = scriptedInput()
  else
    local run = KeyDown(16) and 2 or 1
    move = ((KeyDown(87) or KeyDown(38)) and 3.5 or 0) - ((KeyDown(83) or KeyDown(40)) and 3.5 or 0)
    strafe = (KeyDown(68) and 3 or 0) - (KeyDown(65) and 3 or 0)
    move, strafe = move * run, strafe * run
    if KeyHit(32) > 0 and ControllerAirborne(player) == 0 then jump = 5 end
    yaw = yaw + turn * ((MouseX() - W / 2) * 0.25 + ((KeyDown(39) and 2 or 0) - (KeyDown(37) and 2 or 0)))
    pitch = math.min(60, math.max(-10, pitch + (MouseY() - H / 2) * 0.15))
    MoveMouse(W / 2, H / 2)
  end
  player:Update(yaw, move, strafe, jump, 30, 1)
  UpdateWorld(testMode and 1 or AppSpeed())

  -- Gems: one touched tells the keeper, which counts it and hides it.
  local p = EntityPosition(player, 1)
  for _, gem in ipairs(gems) do
    TurnEntity(gem, Vec3(0, 2, 0))
    if GetEntityKey(gem, "collected", "") ~= "1" then
      local g = EntityPosition(gem, 1)
      if (g.x - p.x) ^ 2 + (g.z - p.z) ^ 2 < 1.3 ^ 2 and math.abs(g.y - p.y) < 2 then
        EmitSound(gem, chime, 30, 1, 0)
        SendEntityMessage(GetEntityTarget(gem, 0), "collected", gem)
      end
    end
  end
  if scoreOf() == #gems and not finishedAt then finishedAt = now end

  -- The player's figure walks while it moves; the villager circles the fire.
  local speed = math.sqrt(move * move + strafe * strafe)
  if speed > 0 then walk = walk + speed * 0.12 end
  Animate(avatar, walk % walkLength, 1, 0, 1)
  local a = frames * 0.006
  PositionEntity(villager, Vec3(fx + 3 * math.cos(a), ground(fx + 3 * math.cos(a), fz + 3 * math.sin(a)),
                                fz + 3 * math.sin(a)))
  RotateEntity(villager, Vec3(0, yawTowards(-math.sin(a), math.cos(a)), 0))
  Animate(villager, (frames * 0.4) % walkLength, 1, 0, 1)
  fireLight:SetRange(8.5 + math.sin(frames * 0.7) * 0.4 + math.sin(frames * 1.9) * 0.3)
  lowest = math.min(lowest, p.y - ground(p.x, p.z))

  placeCamera()
  if view == "gate" then
    PositionEntity(camera, Vec3(gx - 3, gy + 2.5, gz - 5))
    PointEntity(camera, door)
  elseif view == "bridge" then
    PositionEntity(camera, Vec3(-20, deck + 3, bz - 9))
    PointEntity(camera, planks[5])
  elseif view == "lamp" then
    local l = EntityPosition(lamps[1], 1)
    PositionEntity(camera, Vec3(l.x + 2, l.y + 2.2, l.z + 4))
    AlignToVector(camera, Vec3(-2, 0.55, -4), 3)
  elseif view == "fire" then
    PositionEntity(camera, Vec3(fx - 4, fy + 2.5, fz - 6))
    PointEntity(camera, fire)
  end
  -- Every 30 frames the test draws the view once without the flames first:
  -- the fire's light on the ground is bright too, so the flames are what the
  -- difference shows.
  local withoutFlames = nil
  if testMode and frames % 30 == 29 then
    HideEntity(flames)
    renderScene()
    withoutFlames = flamePixels()
    ShowEntity(flames)
  end
  renderScene()
  if withoutFlames then
    local with
    with, fireX, fireY = flamePixels()
    firePixels = with - withoutFlames
  end

  -- The text: score and time at the top, the controls at the bottom.
  SetBlend(1)
  local seconds = started and ((finishedAt or now) - started) / 1000 or 0
  lastScoreText = scoreText()
  SetColor(Vec4(0, 0, 0, 0.45))
  DrawRect(0, 0, W, FontHeight() + 8)
  DrawRect(0, H - FontHeight() - 8, W, FontHeight() + 8)
  SetColor(Vec4(1, 0.9, 0.4, 1))
  DrawText(lastScoreText, 8, 4)
  SetColor(Vec4(1, 1, 1, 1))
  DrawText(string.format("Time: %.1f s", seconds), 160, 4)
  DrawText(string.format("%.1f ms/frame", frameMs), W - 8 - TextWidth("000.0 ms/frame"), 4)
  DrawText("W A S D walk   mouse/arrows turn   Shift run   Space jump   Esc quit", 8, H - FontHeight() - 4)
  if finishedAt then
    SetColor(Vec4(1, 0.9, 0.4, 1))
    local done = string.format("All gems found in %.1f s!", seconds)
    DrawText(done, (W - TextWidth(done)) / 2, H / 2 - 40)
  end
  SetColor(Vec4(1, 1, 1, 1))
  SetBlend(0)

  frames = frames + 1
  Flip(0)
end

local measured = math.max(1, frames - 30)
local finalMs = started and (AppTime() - started) / measured or 0
Print(string.format("frames %d, after the first 30: %.1f ms per frame", frames, finalMs))
if not testMode then Exit(0) end

local p = EntityPosition(player, 1)
local moved = PointDistance(Vec3(p.x, 0, p.z), Vec3(start.x, 0, start.z))
local height = p.y - ground(p.x, p.z)
local boxMoved = PointDistance(EntityPosition(pushed, 1), pushedFrom)
local playing = GetSourceState(crackle)
Print(string.format("player moved %.2f m, stands %.2f m above the ground (lowest %.2f), airborne %d", moved, height,
                    lowest, ControllerAirborne(player)))
Print(string.format("score text \"%s\" -> \"%s\"", firstScoreText, lastScoreText))
Print(string.format("pushed crate moved %.2f m", boxMoved))
Print(string.format("flame pixels %d (around %d, %d)", firePixels, fireX, fireY))
Print(string.format("fire source state %d", playing))
local sag = deck + 0.15 - EntityPosition(planks[5], 1).y
local doorShift = math.abs(PointDistance(EntityPosition(door, 1), hingePoint) - doorReach)
Print(string.format("bridge middle plank %.2f m below the banks; gate door %.2f m off its hinge's reach, turned %.1f degrees",
                    sag, doorShift, EntityRotation(door, 1).y))
local ok = moved > 10 and math.abs(height - 0.9) < 0.15 and lowest > 0.5 and ControllerAirborne(player) == 0 and
               lastScoreText ~= firstScoreText and scoreOf() >= 1 and boxMoved > 0.5 and firePixels >= 10 and
               playing == 1 and sag > -0.1 and sag < 1 and doorShift < 0.1
Print(ok and "showcase: as expected" or "showcase: NOT as expected")
Exit(ok and 0 or 3)
