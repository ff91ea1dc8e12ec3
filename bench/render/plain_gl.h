#pragma once
#include <memory>

class TFragmentCount;

// One frame of the plain-OpenGL side: milliseconds of the whole frame and,
// when drawn fenced, of each pass.
struct PlainGLFrame {
  double frameMs = 0, shadowMs = 0, gbufferMs = 0, lightingMs = 0;
  int drawCalls = 0;
};

// The benchmark scene in plain OpenGL, drawn into the current context's
// window: built once, then drawn frame by frame, so that a benchmark can
// alternate it with the engine's frames and both sides meet the same load.
// Leaves the context's state at its defaults after every frame.
class TPlainGLScene {
 public:
  TPlainGLScene();
  ~TPlainGLScene();
  TPlainGLScene(const TPlainGLScene&) = delete;
  TPlainGLScene& operator=(const TPlainGLScene&) = delete;

  // Draws one frame and presents it with `flip`. Fenced, each pass ends with
  // glFinish and is timed; otherwise only the whole frame is. With a counter,
  // the G-buffer pass is counted.
  PlainGLFrame Frame(bool fenced, void (*flip)(), TFragmentCount* gbufferCount = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
