-- A lit cube turning in front of a camera. Run headless for a fixed number of
-- frames, it checks itself: the cube covers the middle of the picture in a
-- lit colour, the corner shows the background, and the cube has turned one
-- degree per frame.
Graphics(320, 240)
local world = CreateWorld()
AmbientLight(Vec3(0.3, 0.3, 0.3))

local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0, 0, 1, 1))
PositionEntity(camera, Vec3(0, 0, -4))

local light = CreateDirectionalLight(nil)
RotateEntity(light, Vec3(45, 30, 0))

local cube = CreateCube()
cube:SetColor(Vec4(1, 0.5, 0, 1))

local drawEverything = 45843
local frames = 0
local centre, corner
while AppTerminate() == 0 do
  cube:Turn(Vec3(0, 1, 0))
  UpdateWorld()
  RenderWorld(drawEverything)
  centre = {GetPixel(160, 120)}
  corner = {GetPixel(2, 2)}
  Flip(0)
  frames = frames + 1
end

local turned = EntityRotation(cube).y
Print(string.format("frames %d, turned %.1f, centre %d %d %d, corner %d %d %d", frames, turned,
                    centre[1], centre[2], centre[3], corner[1], corner[2], corner[3]))
local ok = frames > 0 and math.abs(turned - frames) < 0.01
ok = ok and centre[1] > 60 and centre[1] > centre[3]   -- an orange, lit face
ok = ok and corner[3] > 200 and corner[1] < 30        -- the blue background
Exit(ok and 0 or 3)
