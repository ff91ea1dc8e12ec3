// A real GL context under the virtual display, the engine's modules, and
// helpers that render a frame through the command layer and read it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/core/math.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/entity.h"
#include "engine/scene/world.h"

namespace render_test {

constexpr int kWindowW = 320;
constexpr int kWindowH = 240;

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // top row first
  // Colour at window pixel (x, y) (origin top left), components 0..255.
  TVec3 At(int x, int y) const;
  TVec3 At(const TVec3& screen) const { return At(int(screen.x), int(screen.y)); }
  float Luma(int x, int y) const;
  float Luma(const TVec3& s) const { return Luma(int(s.x), int(s.y)); }
  // Writes a PNG into the test's output directory for a person to look at.
  void Dump(const std::string& name) const;
};

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // G-buffer of the window's size: depth, colour 0 and colour 1.
  TBuffer* GBuffer();
  // Takes the creator's reference of a buffer a test makes; TearDown lets go.
  TBuffer* Own(TBuffer* b) {
    if (b) owned.push_back(b);
    return b;
  }
  // RenderWorld into the G-buffer, RenderLights into the back buffer, read back.
  Image Frame(int mask = 0);
  // A camera at `pos` looking at `target`.
  TCamera* LookingCamera(const TVec3& pos, const TVec3& target);
  // A flat square floor of side `size` at height y.
  TMesh* Floor(float size, float y = 0);
  TMesh* Box(const TVec3& pos, const TVec3& size);

  TWorld* world = nullptr;
  TBuffer* gbuffer = nullptr;
  std::vector<TBuffer*> owned;
};

// Points a camera or light along `dir` (the entity's +Z).
void Aim(TEntity* e, const TVec3& dir);
// Screen position of a world point for the camera after the last frame.
TVec3 ScreenOf(TCamera* cam, const TVec3& world);
// Fails the test when OpenGL has recorded an error.
void ExpectNoGLError();

}  // namespace render_test
