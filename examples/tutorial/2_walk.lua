-- Step 2: ground under a sun with shadows, and a figure you walk with the
-- keyboard while the camera follows. A character controller does the walking:
-- it stands on whatever is below it and slides along what it meets.
--   W / S or the up and down arrows   walk forward and back
--   A / D or the left and right arrows turn
--   Escape                            quits
-- With the argument --test the keys are pressed by the script itself, and
-- the last frame checks that the figure walked and stayed on the ground.
local test = arg[1] == "--test"
Graphics(640, 480)
CreateWorld()
Collisions(1, 1, 1)  -- bodies of collision type 1 collide with each other
AmbientLight(Vec3(0.35, 0.35, 0.4))

local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0.55, 0.7, 0.9, 1))
local sun = CreateDirectionalLight(nil)
RotateEntity(sun, Vec3(50, 30, 0))

-- A static body (mass 0) as the ground, and a flat cube to show it.
local ground = CreateBodyBox(40, 1, 40)
PositionEntity(ground, Vec3(0, -0.5, 0))
EntityType(ground, 1)
local grass = CreateCube(ground)
ScaleEntity(grass, Vec3(40, 1, 40))
EntityColor(grass, Vec4(0.35, 0.6, 0.3, 1))

-- The walker: 1.8 high, 0.4 across; it moves once it has mass.
local walker = CreateController(1.8, 0.4, 0.5, 45)
EntityType(walker, 1)
SetBodyMass(walker, 80)
PositionEntity(walker, Vec3(0, 0.9, 0))
local figure = CreateCylinder(16, 1, walker)  -- 16 sides, closed ends, riding on the walker
ScaleEntity(figure, Vec3(0.8, 1.8, 0.8))
EntityColor(figure, Vec4(0.9, 0.5, 0.2, 1))

local gbuffer = CreateBuffer(640, 480, 1 + 2 + 4)
local keys = {escape = 27, left = 37, up = 38, right = 39, down = 40, a = 65, d = 68, s = 83, w = 87}
local function down(...)
  for _, k in ipairs({...}) do
    if KeyDown(k) == 1 then return true end
  end
  return false
end

local heading, frame = 0, 0
local start = EntityPosition(walker)
while AppTerminate() == 0 and KeyHit(keys.escape) == 0 do
  frame = frame + 1
  local forward, turn = 0, 0
  if test then
    forward, turn = 1, (frame > 60 and frame < 90) and 1 or 0  -- walk, turn a little, walk on
  else
    if down(keys.w, keys.up) then forward = 1 elseif down(keys.s, keys.down) then forward = -1 end
    if down(keys.d, keys.right) then turn = -1 elseif down(keys.a, keys.left) then turn = 1 end
  end
  heading = heading + turn * 2
  walker:Update(heading, forward * 4, 0, 0, 30, 1)  -- yaw, speed ahead, sideways, jump, acceleration
  UpdateWorld(1)

  -- The camera stays behind and above the walker, looking at it. A turn by a
  -- positive angle about y turns to the left: ahead is (-sin, cos) of the angle.
  local at = EntityPosition(walker)
  local back = math.rad(heading)
  PositionEntity(camera, Vec3(at.x + 7 * math.sin(back), at.y + 4, at.z - 7 * math.cos(back)))
  PointEntity(camera, walker, 3, 1, 0)

  SetBuffer(gbuffer)
  RenderWorld(0)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  Flip(0)
end

local at = EntityPosition(walker)
local walked = math.sqrt((at.x - start.x) ^ 2 + (at.z - start.z) ^ 2)
Print(string.format("walked %.1f units in %d frames, standing at height %.2f", walked, frame, at.y))
Exit((walked > 2 and math.abs(at.y - 0.9) < 0.1 and ControllerAirborne(walker) == 0) and 0 or 3)
