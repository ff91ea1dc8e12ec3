// ".phy" shape file bytes through TShape::FromBytes; every shape it returns
// must be usable: mass properties finite, writable, and read back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/physics/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = TShape::FromBytes(data, size, "fuzz.phy");
    if (!s) return 0;
    if (!s->Native() || !std::isfinite(s->MassProperties().volume)) std::abort();
    const std::vector<uint8_t> bytes = s->ToBytes();
    auto back = TShape::FromBytes(bytes.data(), bytes.size(), "again.phy");
    if (!back || back->ToBytes() != bytes) std::abort();
    s->Submerged(TMat4::Identity(), TPlane(0, 1, 0, 0));
    return 0;
}
