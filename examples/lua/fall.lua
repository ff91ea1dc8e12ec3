-- Physics: a box dropped tilted onto a static floor. Bodies collide when the
-- pair of their collision types is switched on; the meshes are children of
-- the bodies and move with them. Run headless for a fixed number of frames,
-- it checks itself: the box has come to rest on the floor and shows lit in
-- the picture.
Graphics(320, 240)
local world = CreateWorld()
AmbientLight(Vec3(0.3, 0.3, 0.3))

local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0, 0, 1, 1))
PositionEntity(camera, Vec3(0, 1, -8))
local light = CreateDirectionalLight(nil)
RotateEntity(light, Vec3(45, 30, 0))

-- A body of mass 0 is static: the floor, 20 x 1 x 20 with its top at y = -1.5.
local ground = CreateBodyBox(20, 1, 20)
PositionEntity(ground, Vec3(0, -2, 0))
ScaleEntity(CreateCube(ground), Vec3(20, 1, 20))

local box = CreateBodyBox(1, 1, 1)
SetBodyMass(box, 1)
PositionEntity(box, Vec3(0, 3, 0))
RotateEntity(box, Vec3(20, 0, 30))
CreateCube(box):SetColor(Vec4(1, 0.5, 0, 1))

EntityType(ground, 1)
EntityType(box, 1)
Collisions(1, 1, 1)

local gbuffer = CreateBuffer(320, 240, 1 + 2 + 4)  -- depth, colour, normals
while AppTerminate() == 0 do
  UpdateWorld()
  SetBuffer(gbuffer)
  RenderWorld(45843)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  Flip(0)
end

local p = EntityPosition(box, 1)
local s = CameraUnproject(camera, p)
local r, g, b = GetPixel(math.floor(s.x), math.floor(s.y))
local speed = GetBodyVelocity(box):Length()
Print(string.format("box at %.2f %.2f %.2f, speed %.3f, pixel %d %d %d", p.x, p.y, p.z, speed, r, g, b))
-- Resting on a face: its centre half a unit above the floor's top.
local ok = math.abs(p.y + 1.0) < 0.05 and speed < 0.05
ok = ok and r > 100 and r > b  -- the orange box, lit
Exit(ok and 0 or 3)
