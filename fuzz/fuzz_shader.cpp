// Feeds arbitrary bytes to the shader include expansion: the input is cut at
// NUL bytes into up to four files, a.glsl (the one loaded) to d.glsl, which
// may include each other. Expansion must end with source or a refusal within
// the depth and size limits, never a crash or a hang.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/assets/internal.h"
#include "engine/core/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    setenv("VT_NO_DIALOGS", "1", 1);
    CoreModuleInit();
    std::string d =
        (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/vt-fuzz-shader-") + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  const char* names[4] = {"a.glsl", "b.glsl", "c.glsl", "d.glsl"};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string path = dir + "/" + names[i];
    if (start > size) {
      unlink(path.c_str());  // fewer parts this time: the file is missing
      continue;
    }
    size_t end = start;
    while (end < size && data[end] != 0) ++end;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + start, 1, end - start, f);
    std::fclose(f);
    start = end + 1;
  }
  bool failed = false;
  const std::string source = ExpandShaderFile(dir + "/a.glsl", &failed);
  if (failed && !source.empty()) std::abort();
  return 0;
}
