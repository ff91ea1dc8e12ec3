/*
 * Keeps the symmetric pair table in one static byte vector that starts at 0. Index orders each
 * pair so that (a, b) and (b, a) share a cell.
 */
#include "engine/physics/collisions.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<unsigned char>& Table() {
  static std::vector<unsigned char> table(size_t(kCollisionTypes) * kCollisionTypes, 0);
  return table;
}

bool InRange(int t) { return t >= 1 && t < kCollisionTypes; }

// Index(5, 3) becomes 3 * 1000 + 5 = 3005; row 0 is never used.
size_t Index(int a, int b) {
  if (a > b) std::swap(a, b);
  return size_t(a) * kCollisionTypes + size_t(b);
}

}  // namespace

void Collisions(int typeA, int typeB, int response) {
  if (!InRange(typeA) || !InRange(typeB) || response < 0 || response > 2) return;
  Table()[Index(typeA, typeB)] = static_cast<unsigned char>(response);
}

int GetCollisionResponse(int typeA, int typeB) {
  if (!InRange(typeA) || !InRange(typeB)) return 0;
  return Table()[Index(typeA, typeB)];
}

void ClearCollisions() { std::fill(Table().begin(), Table().end(), 0); }
