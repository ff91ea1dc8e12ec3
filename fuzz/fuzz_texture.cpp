// Feeds arbitrary bytes to the texture loaders with a GL context (so the
// upload runs too): the first byte picks the file type (DDS, RAW height
// data in 16 or 32 bits), the rest is the file. A texture it returns must be
// as large as its bytes allow. Needs an X display (tools/fuzz.sh starts a
// virtual one).
#include <GL/glew.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/assets/module.h"
#include "engine/assets/texture.h"
#include "engine/core/module.h"
#include "engine/core/platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    setenv("VT_NO_DIALOGS", "1", 1);
    CoreModuleInit();
    AssetsModuleInit();
    if (!OpenWindow(64, 64, 0, 60, kWindowHidden)) {
      std::fprintf(stderr, "fuzz_texture needs an X display for its GL context\n");
      std::exit(1);
    }
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) std::exit(1);
    std::string d =
        (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/vt-fuzz-texture-") + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  if (size == 0) return 0;
  const char* types[] = {"dds", "raw", "r16", "r32"};
  const std::string type = types[data[0] % 4];
  const std::string path = dir + "/t." + type;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (TTexture* t = LoadTexture(path)) {
    t->AddRef();
    if (type != "dds") {
      const size_t sample = type == "r32" ? 4 : 2;
      if (t->Width() != t->Height() || size_t(t->Width()) * size_t(t->Width()) * sample != size - 1) std::abort();
    }
    t->Release();  // the last handle: the next load reads the file again
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}
