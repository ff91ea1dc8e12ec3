// The ".phy" shape file (layout in docs/phy-format.md): the leading 210, a
// small header with version, payload size and CRC-32, then one shape record.
// Every count, index and size is checked before it is used.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/physics/collision_tree.h"
#include "engine/physics/shape.h"

namespace {

// These limits are checked by the reader before it allocates memory or recurses.
constexpr int32_t kPhyTag = 210;
constexpr char kMagic[4] = {'V', 'S', 'H', 'P'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 20;
constexpr uint32_t kMaxPayload = 64u << 20;
constexpr uint32_t kMaxHullPoints = 65536;
constexpr uint32_t kMaxTreeVertices = 1u << 20;
constexpr uint32_t kMaxTreeTriangles = 1u << 21;
constexpr uint32_t kMaxChildren = 256;
constexpr int kMaxDepth = 8;

// Little-endian: 0x11223344 is written as 44 33 22 11.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
// The float's bits go out unchanged, in the same byte order.
void PutF(std::vector<uint8_t>* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}

// A record is the kind byte, three zero bytes, then the kind's fields. Reader::Shape must read
// each kind's fields in this order.
void Write(const TShape& s, std::vector<uint8_t>* out) {
  out->push_back(uint8_t(s.Kind()));
  out->insert(out->end(), 3, 0);
  const float* size = s.Size();
  switch (s.Kind()) {
    case TShapeKind::Null:
      break;
    case TShapeKind::Box:
      for (int i = 0; i < 3; ++i) PutF(out, size[i]);
      break;
    case TShapeKind::Sphere:
      PutF(out, size[0]);
      break;
    case TShapeKind::Cylinder:
    case TShapeKind::ChamferCylinder:
    case TShapeKind::Capsule:
      PutF(out, size[0]);
      PutF(out, size[1]);
      PutF(out, s.Offset().x);
      PutF(out, s.Offset().y);
      PutF(out, s.Offset().z);
      break;
    case TShapeKind::Cone:
      PutF(out, size[0]);
      PutF(out, size[1]);
      break;
    case TShapeKind::Hull:
      Put32(out, uint32_t(s.HullPoints().size()));
      for (const TVec3& p : s.HullPoints()) {
        PutF(out, p.x);
        PutF(out, p.y);
        PutF(out, p.z);
      }
      break;
    // A tree's record is the vertex count, the triangle count, then all position floats, then all
    // indices.
    case TShapeKind::Tree: {
      const auto& pos = s.Tree()->Positions();
      const auto& idx = s.Tree()->Indices();
      Put32(out, uint32_t(pos.size() / 3));
      Put32(out, uint32_t(idx.size() / 3));
      for (float f : pos) PutF(out, f);
      for (int i : idx) Put32(out, uint32_t(i));
      break;
    }
    case TShapeKind::HeightField:
      break;  // the grids belong to the terrain; nothing to keep
    case TShapeKind::Compound:
      Put32(out, uint32_t(s.Children().size()));
      // Children are whole records written in turn, nested with no depth check here.
      for (const auto& c : s.Children()) Write(*c, out);
      break;
  }
}

// A cursor over the bytes that keeps only the first fault. Once a read falls short it no longer
// advances and U32 returns 0, so a caller may read several fields and test fault once afterwards.
struct Reader {
  const uint8_t* p;
  size_t left;
  std::string fault;

  bool Need(size_t n) {
    if (left >= n) return true;
    if (fault.empty()) fault = "truncated shape data";
    return false;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    left -= 4;
    return v;
  }
  float F() {
    uint32_t v = U32();
    float f;
    std::memcpy(&f, &v, 4);
    // A non-finite value is still returned; the fault decides whether it is used.
    if (!std::isfinite(f) && fault.empty()) fault = "a value is not a finite number";
    return f;
  }
  bool Fail(const std::string& why) {
    if (fault.empty()) fault = why;
    return false;
  }

  // Returns the shape, or null with fault set. Each case reads its fields and builds only if no
  // fault has been recorded.
  std::shared_ptr<TShape> Shape(int depth) {
    // FromBytes starts at depth 1, so with kMaxDepth 8 a ninth level of compounds is refused.
    if (depth > kMaxDepth) {
      Fail("compound shapes nest too deeply");
      return nullptr;
    }
    if (!Need(4)) return nullptr;
    const uint8_t kind = p[0];
    // The three padding bytes must be zero, as Write puts them.
    if (p[1] || p[2] || p[3]) {
      Fail("reserved bytes are not zero");
      return nullptr;
    }
    p += 4;
    left -= 4;
    std::shared_ptr<TShape> s;
    switch (TShapeKind(kind)) {
      case TShapeKind::Null:
        s = TShape::CreateNull();
        break;
      case TShapeKind::Box: {
        float w = F(), h = F(), d = F();
        if (fault.empty()) s = TShape::CreateBox(w, h, d);
        break;
      }
      case TShapeKind::Sphere: {
        float r = F();
        if (fault.empty()) s = TShape::CreateSphere(r);
        break;
      }
      case TShapeKind::Cylinder:
      case TShapeKind::ChamferCylinder:
      case TShapeKind::Capsule: {
        float r = F(), h = F(), x = F(), y = F(), z = F();
        if (!fault.empty()) break;
        // The kind byte picks which of the three creators receives the same five values.
        if (kind == uint8_t(TShapeKind::Cylinder))
          s = TShape::CreateCylinder(r, h, {x, y, z});
        else if (kind == uint8_t(TShapeKind::Capsule))
          s = TShape::CreateCapsule(r, h, {x, y, z});
        else
          s = TShape::CreateChamferCylinder(r, h, {x, y, z});
        break;
      }
      case TShapeKind::Cone: {
        float r = F(), h = F();
        if (fault.empty()) s = TShape::CreateCone(r, h);
        break;
      }
      case TShapeKind::Hull: {
        const uint32_t n = U32();
        if (!fault.empty()) break;
        // A hull needs at least four points; a count above kMaxHullPoints is refused before any
        // point is read.
        if (n < 4 || n > kMaxHullPoints) {
          Fail("hull point count out of range");
          break;
        }
        // The whole point block is checked before the vector is allocated, so a large count over
        // short data fails first. For example, 65536 points need 786432 bytes.
        if (!Need(size_t(n) * 12)) break;
        std::vector<TVec3> pts(n);
        for (TVec3& v : pts) {
          const float x = F(), y = F(), z = F();
          v = TVec3(x, y, z);
        }
        if (fault.empty()) s = TShape::CreateHull(pts);
        break;
      }
      case TShapeKind::Tree: {
        const uint32_t vc = U32(), tc = U32();
        if (!fault.empty()) break;
        if (vc < 3 || vc > kMaxTreeVertices || tc < 1 || tc > kMaxTreeTriangles) {
          Fail("tree vertex or triangle count out of range");
          break;
        }
        // Each vertex and each triangle (three 4-byte indices) takes twelve bytes, so 3 vertices
        // and 1 triangle need 48 bytes.
        if (!Need(size_t(vc) * 12 + size_t(tc) * 12)) break;
        std::vector<float> pos(size_t(vc) * 3);
        for (float& f : pos) f = F();
        std::vector<uint32_t> idx(size_t(tc) * 3);
        for (uint32_t& i : idx) {
          i = U32();
          // Reading goes on after a bad index, but the fault refuses the record.
          if (i >= vc) Fail("tree index out of range");
        }
        if (fault.empty()) s = TShape::CreateTree(pos.data(), int(vc), idx.data(), int(tc));
        // If the tree dropped any triangle, s becomes null, so the record is refused rather than
        // loaded with fewer triangles.
        if (s && s->Tree()->droppedTriangles) s = nullptr;
        break;
      }
      case TShapeKind::Compound: {
        const uint32_t n = U32();
        if (!fault.empty()) break;
        if (n < 1 || n > kMaxChildren) {
          Fail("compound part count out of range");
          break;
        }
        std::vector<std::shared_ptr<TShape>> parts;
        // Stops at the first child that fails; the count check below then refuses a partial list.
        for (uint32_t i = 0; i < n && fault.empty(); ++i) {
          auto c = Shape(depth + 1);
          if (!c) break;
          parts.push_back(std::move(c));
        }
        if (fault.empty() && parts.size() == n) s = TShape::CreateCompound(parts);
        break;
      }
      default:
        Fail("unknown shape kind " + std::to_string(kind));
        return nullptr;
    }
    // A null shape with no earlier fault means its creator refused the values; an earlier fault is
    // kept instead.
    if (!s) Fail("a shape's sizes give no solid");
    return fault.empty() ? s : nullptr;
  }
};

}  // namespace

// The header is 20 bytes: tag, magic, 16-bit version, two zero bytes, payload size, then zlib's
// CRC-32 of the payload.
std::vector<uint8_t> TShape::ToBytes() const {
  std::vector<uint8_t> payload;
  Write(*this, &payload);
  std::vector<uint8_t> out;
  Put32(&out, uint32_t(kPhyTag));
  out.insert(out.end(), kMagic, kMagic + 4);
  out.push_back(uint8_t(kVersion));
  out.push_back(uint8_t(kVersion >> 8));
  out.push_back(0);
  out.push_back(0);
  Put32(&out, uint32_t(payload.size()));
  Put32(&out, uint32_t(crc32(0, payload.data(), uInt(payload.size()))));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::shared_ptr<TShape> TShape::FromBytes(const uint8_t* data, size_t size, const std::string& name) {
  auto refuse = [&](const std::string& why) -> std::shared_ptr<TShape> {
    AppLog("Failed to read shape file \"" + name + "\": " + why + ".", kLogWarning);
    return nullptr;
  };
  // At least the four tag bytes are needed to tell whether this is a shape file at all.
  if (!data || size < 4) return refuse("the file is too short");
  const int32_t tag =
      int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
  // Returns without a log entry.
  if (tag != kPhyTag) return nullptr;  // not a shape file: the caller says so
  if (size < kHeaderSize) return refuse("the header is truncated");
  if (std::memcmp(data + 4, kMagic, 4) != 0) return refuse("unknown shape format");
  const uint16_t version = uint16_t(data[8] | data[9] << 8);
  if (version != kVersion) return refuse("unsupported shape format version " + std::to_string(version));
  if (data[10] || data[11]) return refuse("reserved header bytes are not zero");
  // Reads the payload size and checksum at offsets 12 and 16.
  Reader head{data + 12, 8, {}};
  const uint32_t payload = head.U32(), crc = head.U32();
  // This is checked before the size comparison, so a huge declared payload is reported as too
  // large rather than truncated.
  if (payload > kMaxPayload) return refuse("the shape data is too large");
  // Here size is at least kHeaderSize, so the subtraction cannot wrap; the payload must fill the
  // rest exactly.
  if (size - kHeaderSize < payload) return refuse("the file is truncated");
  if (size - kHeaderSize > payload) return refuse("the file has bytes after its shape data");
  // The checksum is checked before any parsing.
  if (uint32_t(crc32(0, data + kHeaderSize, uInt(payload))) != crc) return refuse("the checksum does not match");
  Reader r{data + kHeaderSize, payload, {}};
  auto s = r.Shape(1);
  // The top-level record must use the whole payload.
  if (s && r.left) r.Fail("the shape data has bytes after its shape");
  if (!r.fault.empty()) return refuse(r.fault);
  return s;
}

// Through the path layer, so that a file inside a ".pak" archive (or an
// "abstract::" name) loads like a plain one.
std::shared_ptr<TShape> TShape::Load(const std::string& path) {
  std::vector<uint8_t> bytes;
  // The cap is the largest file FromBytes could accept: the header plus kMaxPayload.
  if (!ReadFileBytes(path, bytes, kHeaderSize + kMaxPayload)) {
    AppLog("Failed to read shape file \"" + path + "\": it cannot be read.", kLogWarning);
    return nullptr;
  }
  return FromBytes(bytes.data(), bytes.size(), path);
}

bool TShape::Save(const std::string& path) const {
  if (HasNul(path)) return false;  // the stream would write to the name cut at the NUL
  // The whole file is built in memory before anything is written.
  const std::vector<uint8_t> bytes = ToBytes();
  return WriteFileBytes(path, bytes.data(), bytes.size());
}
