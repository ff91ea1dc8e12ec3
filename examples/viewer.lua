-- A model viewer: vtplay examples/viewer.lua model.gmf [--check]
--
-- Shows the model on a floor, lit by a directional light that casts shadows,
-- and prints its entity tree with each mesh's surfaces, their materials and
-- triangle counts. Drag with the left mouse button to orbit, with the right
-- one to move closer or further; Escape quits. LoadMesh reads GMF; a script
-- starts no converter, so FBX and COLLADA files are converted to GMF first.
--
-- With --check (the headless test) it ends with status 3 unless the last frame
-- shows the model lit in the middle and its shadow darker than the open floor.
local path = arg[1]
local check = arg[2] == "--check"
if not path then
  Print("usage: vtplay examples/viewer.lua model.gmf [--check]")
  Exit(2)
end

local width, height = 640, 480
Graphics(width, height)
local world = CreateWorld()
AmbientLight(Vec3(0.35, 0.35, 0.35))
SetShadowQuality(2)

-- The player has registered the model's folder: its name finds it, and its
-- materials and textures beside it.
local model = LoadMesh("abstract::" .. path:match("([^/\\]+)$"))
if not model then
  -- LoadMesh has logged the path it looked for and where.
  Print("viewer: cannot load " .. path)
  Exit(1)
end

-- ---- the entity tree, with bounds gathered on the way ------------------------
local classNames = {
  [1] = "mesh", [2] = "emitter", [4] = "model", [8] = "body", [16] = "terrain", [64] = "bone",
  [128] = "camera", [256] = "corona", [512] = "spotlight", [1024] = "listener", [2048] = "pivot",
  [8192] = "pointlight", [16384] = "directionallight", [65536] = "controller",
}
local lo, hi = Vec3(1e30, 1e30, 1e30), Vec3(-1e30, -1e30, -1e30)
local totals = {entities = 0, surfaces = 0, triangles = 0, vertices = 0}

local function Grow(p)
  lo = Vec3(math.min(lo.x, p.x), math.min(lo.y, p.y), math.min(lo.z, p.z))
  hi = Vec3(math.max(hi.x, p.x), math.max(hi.y, p.y), math.max(hi.z, p.z))
end

local function Walk(entity, depth)
  local indent = string.rep("  ", depth)
  local class = GetEntityClass(entity)
  local name = GetEntityKey(entity, "name", "")
  totals.entities = totals.entities + 1
  local line = indent .. (classNames[class] or ("class " .. class)) .. ' "' .. name .. '"'
  if class == 1 then
    local meshTriangles = 0
    local surfaceLines = {}
    for i = 1, CountSurfaces(entity) do
      local surface = GetSurface(entity, i)
      local triangles, vertices = CountTriangles(surface), CountVertices(surface)
      local material = GetSurfaceMaterial(surface)
      local materialName = material and MaterialName(material) or ""
      if materialName == "" then materialName = material and "(made in code)" or "(none)" end
      surfaceLines[#surfaceLines + 1] = string.format('%s  surface %d: %d triangles, %d vertices, material "%s"',
                                                      indent, i, triangles, vertices, materialName)
      meshTriangles = meshTriangles + triangles
      totals.surfaces = totals.surfaces + 1
      totals.vertices = totals.vertices + vertices
      for v = 0, vertices - 1 do Grow(TFormPoint(GetVertexPosition(surface, v), entity, nil)) end
    end
    totals.triangles = totals.triangles + meshTriangles
    line = line .. string.format(", %d surfaces, %d triangles", #surfaceLines, meshTriangles)
    Print(line)
    for _, l in ipairs(surfaceLines) do Print(l) end
  else
    Print(line)
  end
  for i = 1, CountChildren(entity) do Walk(GetChild(entity, i), depth + 1) end
end

Print(path .. ":")
Walk(model, 0)
Print(string.format("total: %d entities, %d surfaces, %d triangles, %d vertices", totals.entities,
                    totals.surfaces, totals.triangles, totals.vertices))
if totals.vertices == 0 then Grow(EntityPosition(model, 1)) end

-- ---- the stage: floor, light, orbiting camera --------------------------------
local centre = Vec3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2)
local size = math.max(hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 0.01)

local floor = CreatePlane()
ScaleEntity(floor, Vec3(size * 4, 1, size * 4))
PositionEntity(floor, Vec3(centre.x, lo.y, centre.z))
floor:SetColor(Vec4(0.8, 0.8, 0.8, 1))

-- Low from the left and a little from behind, so the shadow falls to the
-- right of the model where the camera sees it.
local light = CreateDirectionalLight(nil)
RotateEntity(light, Vec3(35, 80, 0))

local pivot = CreatePivot()
PositionEntity(pivot, centre)
local camera = CreateCamera(pivot)
CameraClearColor(camera, Vec4(0.15, 0.2, 0.3, 1))
CameraRange(camera, size * 0.01, size * 100)
local yaw, pitch, distance = 0, 25, size * 2.2
local function PlaceCamera()
  RotateEntity(pivot, Vec3(pitch, yaw, 0))
  PositionEntity(camera, Vec3(0, 0, -distance), 0)
end
PlaceCamera()

local gbuffer = CreateBuffer(width, height, 1 + 2 + 4)  -- depth, colour, normals
local lastX, lastY = MouseX(), MouseY()
local drawEverything = 45843
while AppTerminate() == 0 and KeyHit(27) == 0 do
  local x, y = MouseX(), MouseY()
  if MouseDown(1) then
    yaw = yaw + (x - lastX) * 0.5
    pitch = math.max(-89, math.min(89, pitch + (y - lastY) * 0.5))
  elseif MouseDown(2) then
    distance = math.max(size * 0.2, distance * (1 + (y - lastY) * 0.01))
  end
  lastX, lastY = x, y
  PlaceCamera()
  UpdateWorld()
  SetBuffer(gbuffer)
  RenderWorld(drawEverything)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  Flip(0)
end

if check then
  -- Read the last frame again without flipping it away.
  SetBuffer(gbuffer)
  RenderWorld(drawEverything)
  SetBuffer(BackBuffer())
  RenderLights(gbuffer)
  local function Luma(p)
    local s = CameraUnproject(camera, p)
    local r, g, b = GetPixel(math.floor(s.x), math.floor(s.y))
    return (r + g + b) / 3, r, g, b
  end
  -- The model's middle, and the floor where the light throws its shadow,
  -- against the floor as far to the other side.
  local modelLuma, r, g, b = Luma(centre)
  local direction = TFormVector(Vec3(0, 0, 1), light, nil)
  local drop = (centre.y - lo.y) / -direction.y
  local shadow = Vec3(centre.x + direction.x * drop, lo.y, centre.z + direction.z * drop)
  local open = Vec3(centre.x - direction.x * drop, lo.y, centre.z - direction.z * drop)
  local shadowLuma, openLuma = Luma(shadow), Luma(open)
  Print(string.format("check: model %d %d %d, shadow %.0f, open floor %.0f", r, g, b, shadowLuma, openLuma))
  local background = r == 38 and g == 51 and b == 76
  Exit((not background and modelLuma > 20 and shadowLuma < 0.75 * openLuma) and 0 or 3)
end
