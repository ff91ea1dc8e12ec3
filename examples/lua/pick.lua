-- Picking with the mouse: the cursor is moved over a cube and a camera pick
-- under it finds the cube; one beside it finds nothing. Headless, the mouse
-- position is the middle of the window, as a user would point at it.
Graphics(320, 240)
local world = CreateWorld()
local camera = CreateCamera(nil)
PositionEntity(camera, Vec3(0, 0, -5))
local cube = CreateCube()
cube:SetKey("name", "target")
PositionEntity(cube, Vec3(0, 0, 0))

local hits, misses = 0, 0
while AppTerminate() == 0 do
  UpdateWorld()
  RenderWorld(45843)
  -- Where the user points: the middle of the window, then a corner.
  local over = CameraPick(camera, Vec3(160, 120, 100))
  local beside = CameraPick(camera, Vec3(5, 5, 100))
  if over and over.entity == cube and over.entity:GetKey("name") == "target" then hits = hits + 1 end
  if beside == nil then misses = misses + 1 end
  Flip(0)
end

local hitZ = CameraPick(camera, Vec3(160, 120, 100)).position.z
Print(string.format("hits %d, misses %d, hit at z %.3f", hits, misses, hitZ))
-- The unit cube's front face is at z = -0.5, facing the camera.
Exit((hits > 0 and misses == hits and math.abs(hitZ + 0.5) < 0.01) and 0 or 3)
