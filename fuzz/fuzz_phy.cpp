// ".phy" shape file bytes through TShape::FromBytes; every shape it returns
// must be usable: mass properties finite, writable, and read back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "engine/physics/shape.h"

// Inputs starting with 0xFF are taken as a bare shape record and given a
// valid header first: random bytes rarely match the checksum, and the record
// reader is where the counts and indices are.
std::vector<uint8_t> WithHeader(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = {210, 0, 0, 0, 'V', 'S', 'H', 'P', 1, 0, 0, 0};
  const uint32_t n = uint32_t(size), crc = uint32_t(crc32(0, data, uInt(size)));
  for (uint32_t v : {n, crc})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  out.insert(out.end(), data, data + size);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> wrapped;
  if (size > 0 && data[0] == 0xFF) {
    wrapped = WithHeader(data + 1, size - 1);
    data = wrapped.data();
    size = wrapped.size();
  }
  auto s = TShape::FromBytes(data, size, "fuzz.phy");
  if (!s) return 0;
  if (!s->Native() || !std::isfinite(s->MassProperties().volume)) std::abort();
  const std::vector<uint8_t> bytes = s->ToBytes();
  auto back = TShape::FromBytes(bytes.data(), bytes.size(), "again.phy");
  if (!back || back->ToBytes() != bytes) std::abort();
  s->Submerged(TMat4::Identity(), TPlane(0, 1, 0, 0));
  return 0;
}
