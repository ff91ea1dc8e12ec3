// A first program on the Vantrel Engine: a window, a world, a camera, a light
// and a spinning cube. Escape or the window's close button quits.
//
//   starter                  runs until Escape
//   starter --frames N       stops after N frames
//   starter --hidden         keeps the window hidden (for a virtual display)
//   starter --save FILE      writes the last frame to FILE (.tga, .bmp, .png, .jpg)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantrel.h"

int main(int argc, char** argv) {
  int frames = -1, windowFlags = 0;
  std::string save;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (arg == "--hidden")
      windowFlags = kWindowHidden;
    else if (arg == "--save" && i + 1 < argc)
      save = argv[++i];
  }

  SetAppTitle("Vantrel starter");
  if (!OpenWindow(640, 480, 0, 60, windowFlags)) {
    std::fprintf(stderr, "Could not open a 640x480 window.\n");
    return 1;
  }
  TWorld* world = CreateWorld();
  if (!world) return 1;
  // The scene is drawn into this buffer, then lit onto the window.
  TBuffer* gbuffer =
      CreateBuffer(GraphicsWidth(), GraphicsHeight(), VT_BUFFER_DEPTH | VT_BUFFER_COLOR0 | VT_BUFFER_COLOR1);

  TCamera* camera = CreateCamera(nullptr);
  CameraClearColor(camera, TVec4{0.1f, 0.1f, 0.3f, 1});
  PositionEntity(camera, TVec3{0, 0, -4});

  TDirectionalLight* light = CreateDirectionalLight(nullptr);
  RotateEntity(light, TVec3{45, 30, 0});
  AmbientLight(TVec3{0.3f, 0.3f, 0.3f});

  TMesh* cube = CreateCube(nullptr);
  EntityColor(cube, TVec4{1, 0.5f, 0.1f, 1});

  // Windows virtual-key code of Escape.
  constexpr int kEscape = 27;
  for (int frame = 0; frame != frames && !KeyHit(kEscape) && !AppTerminate(); ++frame) {
    TurnEntity(cube, TVec3{0.5f, 1, 0});
    UpdateWorld();
    SetBuffer(gbuffer);
    RenderWorld(VT_RENDER_DEFAULT_MASK);
    SetBuffer(BackBuffer());
    RenderLights(gbuffer);
    // Saved before Flip: the back buffer's content is undefined after it.
    if (frame + 1 == frames && !save.empty() && !SaveBuffer(BackBuffer(), save, 100)) return 1;
    Flip();
  }
  gbuffer->Release();  // the creator's reference: the buffer and its textures go
  FreeWorld(world);
  return 0;
}
