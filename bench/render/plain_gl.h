#pragma once

struct PlainGLFigures {
  double frameMs = 0, shadowMs = 0, gbufferMs = 0, lightingMs = 0;
  int drawCalls = 0;
  // Fragments of one G-buffer pass: shaded, and passing the depth test.
  unsigned long long gbufferShaded = 0, gbufferPassed = 0;
};

// Renders the benchmark scene in plain OpenGL into the current context's
// window; `flip` presents each frame. Median figures over `frames`.
PlainGLFigures RunPlainGLReference(int warmup, int frames, void (*flip)());
