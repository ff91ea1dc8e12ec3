// A car on four tires driving over uneven ground, steering gently left and
// right.
//
//   car_drive                  shows the drive in a window (600 frames)
//   car_drive --headless       a hidden window, nothing drawn; checks where the car ended
//             [--frames N]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/vantrel.h"

namespace {

constexpr int kCells = 80;
constexpr float kCell = 1;

float Height(float x, float z) { return 0.15f * std::sin(x * 1.3f) * std::cos(z * 0.9f) + 0.1f * std::sin(z * 2.1f); }

// Uneven ground as a triangle mesh, seen when there is a window.
TBody* UnevenGround() {
  TMesh* mesh = CreateMesh();
  TSurface* s = CreateSurface(mesh);
  const float half = kCells * kCell / 2;
  for (int z = 0; z <= kCells; ++z)
    for (int x = 0; x <= kCells; ++x) {
      const float fx = x * kCell - half, fz = z * kCell - half;
      AddVertex(s, {fx, Height(fx, fz), fz}, {0, 1, 0});
    }
  for (int z = 0; z < kCells; ++z)
    for (int x = 0; x < kCells; ++x) {
      const int a = z * (kCells + 1) + x, b = a + 1, c = a + kCells + 1, d = c + 1;
      AddTriangle(s, a, c, b);
      AddTriangle(s, b, c, d);
    }
  TBody* ground = CreateBodyTree(s);
  ground->SetCollisionType(1, 0);
  EntityParent(mesh, ground, 1);
  return ground;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 600;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (arg == "--headless")
      headless = true;
  }
  // The renderer needs a window even when nothing is drawn: headless, it stays hidden.
  if (!OpenWindow(headless ? 320 : 800, headless ? 240 : 600, 0, 60, headless ? kWindowHidden : 0)) {
    std::fprintf(stderr, "Could not open a window.\n");
    return 1;
  }
  RegisterAbstractPath(AppDir());  // the engine's shaders sit next to the program
  TWorld* world = CreateWorld();
  if (!world) return 1;
  Collisions(1, 1, 1);
  const bool show = !headless;
  UnevenGround();  // lives in the world until the program ends

  // A 1200-unit chassis, 2 wide and 4 long, 3 between the axles.
  TBody* chassis = CreateBodyBox(2, 0.5f, 4);
  PositionEntity(chassis, {0, 1.2f, -25});
  chassis->SetCollisionType(1, 0);
  SetBodyMass(chassis, 1200);
  TVehicle* car = CreateVehicle(chassis);
  const float mass = 1200, spring = 60000, damping = 3000 * 60;
  for (TVec3 p : {TVec3{-1, -0.25f, 1.5f}, TVec3{1, -0.25f, 1.5f}, TVec3{-1, -0.25f, -1.5f}, TVec3{1, -0.25f, -1.5f}})
    AddTire(car, p, 0.4f, 0.4f, spring, damping);

  TBuffer* gbuffer = nullptr;
  TCamera* camera = nullptr;
  TMesh* wheels[4] = {};
  if (show) {
    TMesh* body = CreateCube(chassis);
    ScaleEntity(body, {2, 0.5f, 4});
    EntityColor(body, TVec4{0.8f, 0.2f, 0.2f, 1});
    for (TMesh*& w : wheels) {
      w = CreateCylinder(16);
      EntityColor(w, TVec4{0.1f, 0.1f, 0.1f, 1});
    }
    gbuffer = CreateBuffer(GraphicsWidth(), GraphicsHeight(), VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
    camera = CreateCamera(nullptr);
    CameraClearColor(camera, TVec4{0.5f, 0.6f, 0.8f, 1});
    TDirectionalLight* light = CreateDirectionalLight(nullptr);
    RotateEntity(light, TVec3{50, 30, 0});
    AmbientLight(TVec3{0.4f, 0.4f, 0.4f});
  }

  const float cruise = 6;
  for (int frame = 0; frame < frames; ++frame) {
    // Hold the cruising speed; weave gently.
    const float forward = GetBodyVelocity(chassis, 0).z;
    AddTireTorque(car, (cruise - forward) * mass / 4, -1);
    const float steer = 8 * std::sin(frame / 60.0f);
    SetTireSteerAngle(car, steer, 0);
    SetTireSteerAngle(car, steer, 1);
    UpdateWorld();
    if (show) {
      for (int i = 0; i < 4; ++i) {
        // The wheel mesh stands along y; turn it onto its axle.
        SetEntityMatrix(wheels[i],
                        GetTireMatrix(car, i).Times(TMat4::FromRoll(90)).Times(TMat4::FromScale({0.8f, 0.3f, 0.8f})));
      }
      PositionEntity(camera, chassis->mat.TimesPoint({0, 4, -10}));
      PointEntity(camera, chassis, 3, 1, 0);
      SetBuffer(gbuffer);
      RenderWorld(VT_RENDER_DEFAULT_MASK);
      SetBuffer(BackBuffer());
      RenderLights(gbuffer);
      Flip();
      if (AppTerminate()) break;
    }
    if (frame % 60 == 59) {
      const TVec3 p = chassis->mat.Translation();
      std::printf("frame %d: car at (%.2f, %.2f, %.2f)\n", frame + 1, p.x, p.y, p.z);
    }
  }

  // Ten seconds at about 6 units per second: some 50 units from the start,
  // upright, all four tires on the ground.
  const TVec3 end = chassis->mat.Translation();
  int grounded = 0;
  for (int i = 0; i < 4; ++i) grounded += TireAirborne(car, i) == 0;
  const bool ok = (end - TVec3{0, 1.2f, -25}).Length() > 40 && chassis->mat.J().Normalize().y > 0.95f && grounded == 4;
  std::printf("car ended at (%.2f, %.2f, %.2f) with %d tires on the ground: %s\n", end.x, end.y, end.z, grounded,
              ok ? "as expected" : "NOT as expected");
  FreeWorld(world);
  return frames >= 600 && !ok ? 1 : 0;
}
