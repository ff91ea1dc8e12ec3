// A character controller walking up a flight of steps, down a slope and onto
// a moving platform that carries it away.
//
//   character_walk                  shows the walk in a window (600 frames)
//   character_walk --headless       a hidden window, nothing drawn; checks where the character ended
//                  [--frames N]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/vantrel.h"

namespace {

// A static box with a grey cube on it when there is a window to see it in.
TBody* Box(const TVec3& size, const TVec3& at, const TVec3& euler, bool visible, const TVec4& colour) {
  TBody* b = CreateBodyBox(size.x, size.y, size.z);
  RotateEntity(b, euler);
  PositionEntity(b, at);
  b->SetCollisionType(1, 0);
  if (visible) {
    TMesh* m = CreateCube(b);
    ScaleEntity(m, size);
    EntityColor(m, colour);
  }
  return b;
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
  const TVec4 grey{0.6f, 0.6f, 0.6f, 1}, blue{0.3f, 0.4f, 0.8f, 1};

  Box({40, 1, 40}, {0, -0.5f, 0}, {}, show, grey);
  // Three steps of 0.3 up to a plateau 0.9 high that reaches z = 12.
  for (int i = 0; i < 3; ++i) {
    const float top = 0.3f * float(i + 1), from = 3 + float(i);
    Box({4, top, 12 - from}, {0, top / 2, (from + 12) / 2}, {}, show, grey);
  }
  // A 20 degree slope from the plateau's right edge (x = 2) down to the ground.
  const float slope = 20 * 3.14159265f / 180, length = 0.9f / std::sin(slope);
  TBody* ramp = Box({length, 0.2f, 5}, {}, {0, 0, slope * 180 / 3.14159265f}, show, grey);
  PositionEntity(ramp, TVec3{2 + std::cos(slope) * length / 2, 0.45f, 9} - ramp->mat.J().Normalize() * 0.1f);
  // The platform: 0.4 high, waiting beyond the slope's foot, then moving along +z.
  TBody* platform = Box({3, 0.4f, 3}, {7.5f, 0.2f, 9}, {}, show, blue);
  SetBodyMass(platform, 2000);
  SetBodyGravityMode(platform, 0);
  SetBodyAutoSleep(platform, 0);

  TController* walker = CreateController(1.8f, 0.4f, 0.5f, 45);
  walker->SetCollisionType(1, 0);
  PositionEntity(walker, {0, 0.9f, 0});
  SetBodyMass(walker, 80);
  if (show) {
    TMesh* body = CreateCylinder(16, 1, walker);
    ScaleEntity(body, {0.8f, 1.8f, 0.8f});
    EntityColor(body, TVec4{0.9f, 0.5f, 0.2f, 1});
  }

  TBuffer* gbuffer = nullptr;
  TCamera* camera = nullptr;
  if (show) {
    gbuffer = CreateBuffer(GraphicsWidth(), GraphicsHeight(), VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);
    camera = CreateCamera(nullptr);
    CameraClearColor(camera, TVec4{0.5f, 0.6f, 0.8f, 1});
    TDirectionalLight* light = CreateDirectionalLight(nullptr);
    RotateEntity(light, TVec3{50, 30, 0});
    AmbientLight(TVec3{0.4f, 0.4f, 0.4f});
  }

  for (int frame = 0; frame < frames; ++frame) {
    const TVec3 at = walker->mat.Translation();
    // Up the steps to z = 9, then sideways down the slope onto the platform, then still.
    float move = at.z < 9 ? 3 : 0, strafe = 0;
    if (at.z >= 9 && at.x < 7.5f && frame < 360) strafe = 3;
    UpdateController(walker, 0, move, strafe, 0, 30);
    SetBodyVelocity(platform, frame >= 360 && frame < 540 ? TVec3{0, 0, 1} : TVec3{});
    UpdateWorld();
    if (show) {
      PositionEntity(camera, at + TVec3{-6, 6, -8});
      PointEntity(camera, walker, 3, 1, 0);
      SetBuffer(gbuffer);
      RenderWorld(VT_RENDER_DEFAULT_MASK);
      SetBuffer(BackBuffer());
      RenderLights(gbuffer);
      Flip();
      if (AppTerminate()) break;
    }
    if (frame % 60 == 59) std::printf("frame %d: character at (%.2f, %.2f, %.2f)\n", frame + 1, at.x, at.y, at.z);
  }

  // After the full walk it stands on the platform, which has carried it 3 units.
  const TVec3 end = walker->mat.Translation(), deck = platform->mat.Translation();
  const bool ok = std::fabs(end.y - (0.4f + 0.9f)) < 0.05f && std::fabs(end.x - deck.x) < 1.2f &&
                  std::fabs(end.z - deck.z) < 1.2f && deck.z > 11.5f && ControllerAirborne(walker) == 0;
  std::printf("character ended at (%.2f, %.2f, %.2f), platform at (%.2f, %.2f, %.2f): %s\n", end.x, end.y, end.z,
              deck.x, deck.y, deck.z, ok ? "on the platform" : "NOT on the platform");
  FreeWorld(world);
  return frames >= 600 && !ok ? 1 : 0;
}
