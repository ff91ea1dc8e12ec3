-- Smoke, sparks and the halo of a lamp, with the frame rate in the corner.
-- The smoke and the sparks are particle emitters painted with the materials
-- in effects/ (the build copies them below the player, which finds them);
-- the halo is a corona just below the lamp's shade, which fades in once its
-- centre is seen. Run headless for a fixed number of frames, it checks its
-- own last frame: the text, the halo, the sparks and the smoke all show.
Graphics(320, 240)
local world = CreateWorld()
AmbientLight(Vec3(0.35, 0.35, 0.35))
local gbuffer = CreateBuffer(320, 240, 1 + 2 + 4)  -- depth, colour, normals

local camera = CreateCamera(nil)
CameraClearColor(camera, Vec4(0.05, 0.05, 0.12, 1))
PositionEntity(camera, Vec3(0, 1.4, -6))
RotateEntity(camera, Vec3(8, 0, 0))

local ground = CreateCube()
ScaleEntity(ground, Vec3(10, 0.1, 10))
PositionEntity(ground, Vec3(0, -0.05, 0))
ground:SetColor(Vec4(0.4, 0.35, 0.3, 1))

-- The lamp: a post and a shade, the bulb's light and halo just below it.
local post = CreateCylinder(12)
ScaleEntity(post, Vec3(0.08, 2.2, 0.08))
PositionEntity(post, Vec3(1.6, 1.1, 0))
local shade = CreateCube()
ScaleEntity(shade, Vec3(0.7, 0.15, 0.7))
PositionEntity(shade, Vec3(1.6, 2.3, 0))
shade:SetColor(Vec4(0.2, 0.2, 0.2, 1))
local bulb = CreatePivot(nil)
PositionEntity(bulb, Vec3(1.6, 2.05, -0.2))
local halo = CreateCorona(bulb)
SetCoronaRadius(halo, 0.6)
halo:SetColor(Vec4(1, 0.85, 0.5, 1))
local light = CreatePointLight(5, bulb)
light:SetColor(Vec4(1, 0.85, 0.6, 1))

-- Smoke rising from a fire pit on the left.
local smoke = CreateEmitter(80, 3000, Vec3(0, 0.7, 0))
PositionEntity(smoke, Vec3(-1.2, 0.1, 0))
SetEmitterArea(smoke, Vec3(0.5, 0.1, 0.5))
SetEmitterWaver(smoke, 0.6)
SetEmitterRadius(smoke, 0.15, 0.45)
smoke:SetColor(Vec4(0.55, 0.55, 0.55, 0.4))
PaintEntity(smoke, LoadMaterial("abstract::smoke.mat"))

-- Sparks thrown up from the middle and falling back.
local sparks = CreateEmitter(120, 900, Vec3(0, 3.2, 0))
PositionEntity(sparks, Vec3(0, 0.1, 0))
SetEmitterAcceleration(sparks, Vec3(0, -6, 0))
SetEmitterWaver(sparks, 9)
SetEmitterRadius(sparks, 0.04, 0.03)
sparks:SetColor(Vec4(1, 0.6, 0.15, 1))
PaintEntity(sparks, LoadMaterial("abstract::sparks.mat"))

-- Counts the pixels of a screen rectangle that pass the test.
local function count(x0, y0, x1, y1, test)
  local n = 0
  for y = y0, y1, 2 do
    for x = x0, x1, 2 do
      if test(GetPixel(x, y)) then n = n + 1 end
    end
  end
  return n
end

-- The clock measures updates per second over whole seconds, so during the
-- first second UPS() is still 0: until then the rate is the frames drawn so
-- far over the time they took ("-- fps" on the very first frame).
local startTime
local function rateText(framesDone)
  local ups = UPS()
  if ups > 0 then return string.format("%.0f fps", ups) end
  local elapsed = AppTime() - startTime
  if framesDone == 0 or elapsed <= 0 then return "-- fps" end
  return string.format("%.0f fps", framesDone * 1000 / elapsed)
end

local frames = 0
local zeroShown = 0
local text, haloLight, sparkPixels, smokePixels = 0, 0, 0, 0
while AppTerminate() == 0 do
  UpdateAppTime()
  startTime = startTime or AppTime()
  UpdateWorld()
  SetBuffer(gbuffer)
  RenderWorld(0)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  SetBlend(1)
  local rate = rateText(frames)
  if rate == "0 fps" then zeroShown = zeroShown + 1 end
  DrawText(rate, 4, 4)
  SetBlend(0)
  frames = frames + 1
  if frames % 30 == 0 then
    local back = {GetPixel(300, 230)}
    text = count(4, 4, 4 + TextWidth("000 fps"), 4 + FontHeight(), function(r, g, b)
      return r > 200 and g > 200 and b > 200
    end)
    local at = CameraUnproject(camera, EntityPosition(halo, 1))
    local r, g, b = GetPixel(math.floor(at.x), math.floor(at.y))
    haloLight = r - back[1]
    local s = CameraUnproject(camera, EntityPosition(sparks, 1))
    sparkPixels = count(math.floor(s.x) - 40, math.floor(s.y) - 110, math.floor(s.x) + 40, math.floor(s.y) - 10,
                        function(r, g, b) return r > 150 and r > g + 30 and g > b end)
    local k = CameraUnproject(camera, EntityPosition(smoke, 1))
    smokePixels = count(math.floor(k.x) - 30, math.floor(k.y) - 90, math.floor(k.x) + 30, math.floor(k.y) - 20,
                        function(r, g, b) return r > back[1] + 40 and math.abs(r - b) < 40 end)
  end
  Flip(0)
end

Print(string.format("frames %d: text pixels %d, halo +%d, spark pixels %d, smoke pixels %d, \"0 fps\" shown %d",
                    frames, text, haloLight, sparkPixels, smokePixels, zeroShown))
local ok = frames > 0 and zeroShown == 0 and text >= 5 and haloLight > 100 and sparkPixels >= 3 and smokePixels >= 10
Exit(ok and 0 or 3)
