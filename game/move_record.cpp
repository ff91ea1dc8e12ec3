/*
 * Converts moves between board coordinates and record text, reads the record file, and checks a
 * record by replaying it. ReplayMoveRecord builds a private TChessGame on scene operations that do
 * nothing, plays each move as two cell clicks, and compares the final position with the saved one.
 * The snapshots are handed back only when every step passes.
 */
#include "game/move_record.h"

#include "game/chess.h"

namespace {

// The rules replayed without a scene: every copy gets its own handle, which
// is all the click handling needs of them.
class TNoSceneOps : public TSceneOps {
 public:
  // Returns 1, 2, 3 and so on, so every template and square gets its own nonzero handle.
  int CopyEntity(int) override { return ++next_; }
  void FreeEntity(int) override {}
  void ShowEntity(int) override {}
  void HideEntity(int) override {}
  void RotateEntity(int, TGameVec3) override {}
  void PositionEntity(int, TGameVec3) override {}
  void MoveEntity(int, TGameVec3) override {}
  TGameVec3 EntityPosition(int) override { return {}; }
  void EntityColor(int, TGameColor) override {}
  void PaintEntity(int, int) override {}

 private:
  int next_ = 0;
};

// Compares each piece's kind, square, team and presence, then the side to move. The reason names
// the first differing piece, counting from 1.
bool SamePieces(const TPosition& a, const TPosition& b, std::string* why) {
  for (size_t k = 0; k < a.pieces.size(); ++k) {
    const TPieceRecord& p = a.pieces[k];
    const TPieceRecord& q = b.pieces[k];
    if (p.typ != q.typ || p.x != q.x || p.y != q.y || p.team != q.team || p.exist != q.exist) {
      if (why) *why = "piece " + std::to_string(k + 1) + " ends elsewhere than in the saved position";
      return false;
    }
  }
  if (a.dran != b.dran) {
    if (why) *why = "the side to move differs from the saved position";
    return false;
  }
  return true;
}

}  // namespace

std::string RecordMoveText(const TRecordMove& m) {
  std::string s;
  // x 1 becomes 'a' and y 1 becomes '1', so {5, 7, 5, 8, promotes} gives "e7e8q".
  s += static_cast<char>('a' + m.sx - 1);
  s += static_cast<char>('0' + m.sy);
  s += static_cast<char>('a' + m.tx - 1);
  s += static_cast<char>('0' + m.ty);
  if (m.promotes) s += 'q';
  return s;
}

bool ParseRecordMove(std::string_view t, TRecordMove& out) {
  if (t.size() != 4 && !(t.size() == 5 && t[4] == 'q')) return false;
  auto column = [](char c) { return c >= 'a' && c <= 'h'; };
  auto row = [](char c) { return c >= '1' && c <= '8'; };
  if (!column(t[0]) || !row(t[1]) || !column(t[2]) || !row(t[3])) return false;
  // The inverse of RecordMoveText: "e7e8q" gives {5, 7, 5, 8, true}.
  out = {t[0] - 'a' + 1, t[1] - '0', t[2] - 'a' + 1, t[3] - '0', t.size() == 5};
  return true;
}

std::string FormatMoveRecord(const std::vector<std::string>& moves) {
  std::string out;
  for (const std::string& m : moves) out += m + "\r\n";
  return out;
}

bool ParseMoveRecord(std::string_view bytes, std::vector<std::string>& moves, std::string* why) {
  std::vector<std::string> lines = SplitPositionLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    TRecordMove m;
    if (!ParseRecordMove(lines[i], m)) {
      if (why) *why = "line " + std::to_string(i + 1) + " is not a move";
      return false;
    }
  }
  // moves is replaced only after every line has passed.
  moves = std::move(lines);
  return true;
}

TLoadResult LoadMoveRecord(const std::string& path, std::vector<std::string>& moves, std::string* why) {
  std::string bytes;
  const TLoadResult read = ReadSmallFile(path, kMaxRecordBytes, bytes, why);
  if (read != TLoadResult::Ok) return read;
  return ParseMoveRecord(bytes, moves, why) ? TLoadResult::Ok : TLoadResult::Invalid;
}

bool ReplayMoveRecord(const std::vector<std::string>& moves, const TPosition& start, const TPosition& current,
                      std::vector<std::vector<Rueck>>& positions, std::string* why) {
  TNoSceneOps ops;
  TChessGame game(ops);
  for (int team = 1; team <= 2; ++team)
    for (int typ = 1; typ <= 6; ++typ) game.assets.templates[team][typ] = ops.CopyEntity(0);
  game.CreateSquares(ops.CopyEntity(0));
  game.CreatePieces(start);
  // Team 1 moves first, whatever the start position's side-to-move line says. IsStartPosition in
  // play.cpp demands the same.
  game.dran = 1;
  std::vector<std::vector<Rueck>> out{game.Snapshot()};
  for (size_t i = 0; i < moves.size(); ++i) {
    TRecordMove m;
    const std::string where = "move " + std::to_string(i + 1) + " \"" + moves[i] + "\"";
    if (!ParseRecordMove(moves[i], m)) {
      if (why) *why = where + " is not a move";
      return false;
    }
    // The square left is clicked, then the square reached, as a person plays. lastMove then tells
    // whether a move was made and whether it promoted.
    game.ClickCell(m.sx, m.sy);
    game.ClickCell(m.tx, m.ty);
    if (!game.lastMove.made) {
      if (why) *why = where + " is not allowed there";
      return false;
    }
    if (game.lastMove.promoted != m.promotes) {
      if (why) *why = where + (m.promotes ? " promotes no pawn" : " lacks the promotion");
      return false;
    }
    out.push_back(game.Snapshot());
  }
  if (!SamePieces(game.CurrentPosition(), current, why)) return false;
  // positions is left untouched on any failure.
  positions = std::move(out);
  return true;
}
