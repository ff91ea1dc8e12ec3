// Feeds arbitrary bytes to the archive reader as a ".pak" file: indexing it
// for "abstract::" names and reading every entry (with a small cap, so the
// refusal of an entry that inflates past it is exercised too) must end with
// data or a refusal, never a crash, hang or unbounded allocation.
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/module.h"
#include "engine/core/paths.h"

namespace {
constexpr size_t kEntryCap = size_t(1) << 20;
constexpr int kMaxEntries = 64;

std::vector<std::string> EntryNames(const std::string& archive) {
  std::vector<std::string> names;
  unzFile zf = unzOpen64(archive.c_str());
  if (!zf) return names;
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK && int(names.size()) < kMaxEntries; rc = unzGoToNextFile(zf)) {
    char name[1024];
    if (unzGetCurrentFileInfo64(zf, nullptr, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    name[sizeof name - 1] = 0;
    names.emplace_back(name);
  }
  unzClose(zf);
  return names;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    setenv("VT_NO_DIALOGS", "1", 1);
    CoreModuleInit();
    std::string d =
        (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/vt-fuzz-pak-") + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  const std::string archive = dir + "/data.pak";
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  RegisterAbstractPath(dir);
  for (const std::string& entry : EntryNames(archive)) {
    std::vector<uint8_t> bytes;
    if (ReadFileBytes("zip::" + archive + "//" + entry, bytes, kEntryCap) && bytes.size() > kEntryCap) std::abort();
  }
  ClearAbstractPaths();
  return 0;
}
