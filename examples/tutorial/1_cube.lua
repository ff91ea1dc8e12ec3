-- Step 1: a window, a world, a camera, a light and a cube that turns.
-- Run with `vtplay 1_cube.lua`; Escape or closing the window ends it.
Graphics(640, 480)
CreateWorld()
AmbientLight(Vec3(0.25, 0.25, 0.25))

local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0.1, 0.12, 0.25, 1))
PositionEntity(camera, Vec3(0, 0, -4))

local sun = CreateDirectionalLight(nil)
RotateEntity(sun, Vec3(45, 30, 0))

local cube = CreateCube(nil)
EntityColor(cube, Vec4(1, 0.5, 0.1, 1))

-- The scene is drawn into a G-buffer (depth, colour, normals), then lit onto the window.
local gbuffer = CreateBuffer(640, 480, 1 + 2 + 4)

local escape = 27
local centre
while AppTerminate() == 0 and KeyHit(escape) == 0 do
  TurnEntity(cube, Vec3(0, 1, 0))
  UpdateWorld(1)
  SetBuffer(gbuffer)
  RenderWorld(0)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  -- Under test (vtplay --headless --frames N) the last frame checks itself.
  local r, g, b = GetPixel(320, 240)
  centre = {r, g, b}
  Flip(0)
end

local r, g, b = centre[1], centre[2], centre[3]
Print(string.format("centre %d %d %d, turned %.0f degrees", r, g, b, EntityRotation(cube).y))
-- Lit, not flat: the face towards the camera is orange but darker than the full colour.
Exit((r > 60 and r > b and r < 250) and 0 or 3)
