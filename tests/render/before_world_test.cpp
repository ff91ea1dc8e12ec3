// A program (or a script run by vtplay) may call render commands before its
// first CreateWorld, which is what starts the renderer and loads the OpenGL
// entry points. Those commands must refuse with a warning, not call through
// an entry point that is not loaded yet. This binary never makes a world.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/assets/module.h"
#include "engine/core/log.h"
#include "engine/core/module.h"
#include "engine/core/platform/platform.h"
#include "engine/render/buffer.h"
#include "engine/render/draw2d.h"
#include "engine/render/module.h"
#include "engine/render/renderer.h"
#include "engine/scene/module.h"
#include "tests/common/log_capture.h"

namespace {

TEST(BeforeTheFirstWorld, RenderCommandsRefuseWithAWarning) {
  CoreModuleInit();
  SceneModuleInit();
  AssetsModuleInit();
  RenderModuleInit();
  ASSERT_TRUE(OpenWindow(64, 48, 0, 60, kWindowHidden));
  ASSERT_EQ(RenderStarted(), 0);

  const struct {
    const char* command;
    std::function<void()> call;
  } calls[] = {
      {"CreateBuffer", [] { EXPECT_EQ(CreateBuffer(64, 48, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0), nullptr); }},
      {"SetBuffer", [] { SetBuffer(BackBuffer()); }},
      {"ClearBuffer", [] { ClearBuffer(3); }},
      {"SaveBuffer", [] { EXPECT_EQ(SaveBuffer(BackBuffer(), "before_world.png", 0), 0); }},
      {"LoadFont", [] { EXPECT_EQ(LoadFont("abstract::Arial9"), nullptr); }},
      {"DrawText", [] { DrawText("text", 1, 1); }},
      {"TextWidth", [] { EXPECT_EQ(TextWidth("text"), 0); }},
      {"FontHeight", [] { EXPECT_EQ(FontHeight(), 0); }},
      {"Plot", [] { Plot(1, 1); }},
      {"DrawLine", [] { DrawLine(1, 1, 5, 5); }},
      {"DrawRect", [] { DrawRect(1, 1, 5, 5); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command);
    const std::string log = CaptureLog(c.call);
    EXPECT_EQ(Occurrences(log, std::string("Warning: ") + c.command + " needs the renderer"), 1) << log;
    // Told once: a loop calling it every frame does not fill the log.
    EXPECT_EQ(CaptureLog(c.call), "");
  }
  EXPECT_EQ(CurrentBuffer(), BackBuffer());
  EXPECT_EQ(RenderStarted(), 0);
  CloseWindow();
}

}  // namespace
