// Feeds arbitrary bytes to the game's move record reader and replays what it
// accepts from the start position through the click rules. An accepted record
// must write out and read back the same; the replay may refuse it but must
// neither crash nor accept a record that does not lead where it says.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/move_record.h"

namespace {
TPosition Start() {
  TPosition pos;
  const int back[8] = {kRook, kKnight, kBishop, kQueen, kKing, kBishop, kKnight, kRook};
  int k = 0;
  for (int x = 1; x <= 8; ++x) {
    pos.pieces[k++] = {back[x - 1], x, 1, 1, 1};
    pos.pieces[k++] = {kPawn, x, 2, 1, 1};
    pos.pieces[k++] = {kPawn, x, 7, 2, 1};
    pos.pieces[k++] = {back[x - 1], x, 8, 2, 1};
  }
  pos.dran = 1;
  return pos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> moves;
  std::string why;
  if (!ParseMoveRecord(bytes, moves, &why)) return 0;
  std::vector<std::string> again;
  if (!ParseMoveRecord(FormatMoveRecord(moves), again, &why) || again != moves) std::abort();
  if (moves.size() > 200) return 0;  // replays stay short
  // Replayed against the start position itself: only a record of no moves,
  // or one that comes back to the start, may be accepted.
  std::vector<std::vector<Rueck>> positions;
  const TPosition start = Start();
  if (ReplayMoveRecord(moves, start, start, positions, &why) && positions.size() != moves.size() + 1) std::abort();
  return 0;
}
