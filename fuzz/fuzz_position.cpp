// Feeds arbitrary bytes to the game's position file reader: split, parse and
// check. A position it accepts must write out and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/position_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitPositionLines(bytes);
  const TPosition pos = ParsePosition(lines);
  std::string why;
  if (!ValidatePosition(lines, pos, &why)) return 0;
  const std::string again = FormatPosition(pos);
  const std::vector<std::string> lines2 = SplitPositionLines(again);
  const TPosition back = ParsePosition(lines2);
  if (!ValidatePosition(lines2, back, &why) || FormatPosition(back) != again) std::abort();
  return 0;
}
