/*
 * Keeps mesh data as CPU byte vectors per vertex stream plus one index stream, with optional GPU
 * buffer copies. Lock uploads a stream and Unlock drops it, and edits call Unlock so stale copies
 * are not drawn. TSurface builds vertices and indices and creates optional streams only when a
 * non-default value first appears, filling earlier vertices with defaults. It also tracks a
 * bounding box, a revision counter and a collision tree that is rebuilt lazily. Drawing goes
 * through DrawBegin, DrawMid and DrawEnd: fixed-function client arrays are switched on, then
 * glDrawElements or glDrawArrays runs, then the same arrays are switched off.
 */
#include "engine/assets/surface.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/assets/internal.h"
#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/physics/collision_tree.h"

using namespace vtassets;

namespace {

// Bytes per component for a GL type. Every type not listed, such as GL_FLOAT or GL_INT, counts as
// 4.
int ComponentSize(int type) {
  switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
      return 1;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
      return 2;
    case GL_DOUBLE:
      return 8;
    default:
      return 4;
  }
}

// A read past the end gives 0 and a write past the end is ignored. This keeps accessors within the
// vector when a stream is shorter than the vertex count.
float ReadF(const std::vector<uint8_t>& d, size_t off) {
  float v = 0;
  if (off + 4 <= d.size()) std::memcpy(&v, d.data() + off, 4);
  return v;
}
void WriteF(std::vector<uint8_t>& d, size_t off, float v) {
  if (off + 4 <= d.size()) std::memcpy(d.data() + off, &v, 4);
}

void GrowBox(TAABB& b, float x, float y, float z) {
  b.x0 = std::min(b.x0, x);
  b.y0 = std::min(b.y0, y);
  b.z0 = std::min(b.z0, z);
  b.x1 = std::max(b.x1, x);
  b.y1 = std::max(b.y1, y);
  b.z1 = std::max(b.z1, z);
}
bool BoxHolds(const TAABB& b, float x, float y, float z) {
  return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 && z >= b.z0 && z <= b.z1;
}

// The GPU copy of a vertex or index stream: upload it whole, or drop it.
void UploadBuffer(GLenum target, const std::vector<uint8_t>& data, GLenum usage, unsigned& buffer, int& size) {
  // A new buffer object is made each time, so any old one must be dropped first; each Lock does
  // this through Unlock. size is recorded in bytes.
  GLuint b = 0;
  glGenBuffersARB(1, &b);
  buffer = b;
  glBindBufferARB(target, b);
  glBufferDataARB(target, data.size(), data.empty() ? nullptr : data.data(), usage);
  // The target is unbound again so that later pointer calls made without a buffer are not read as
  // offsets into this one.
  glBindBufferARB(target, 0);
  size = static_cast<int>(data.size());
}

// Safe to call repeatedly. GL is only called while a context exists, but the id and size are
// zeroed in every case.
void DropBuffer(unsigned& buffer, int& size) {
  if (!buffer) return;
  if (GLReady()) {
    GLuint b = buffer;
    glDeleteBuffersARB(1, &b);
  }
  buffer = 0;
  size = 0;
}

}  // namespace

// Shared counters, created on first use and added to by DrawMid.
TSurfaceDrawStats& SurfaceDrawStats() {
  static TSurfaceDrawStats stats;
  return stats;
}

// ---------------------------------------------------------------- TVertexArray

TVertexArray::~TVertexArray() { Unlock(); }

// For example, three GL_FLOAT coordinates give 12 bytes and four GL_UNSIGNED_BYTE colour bytes
// give 4.
int TVertexArray::EntrySize() const { return coordinates * ComponentSize(type_); }

// Builds a new GPU copy of the current data. With no context the stream stays CPU-only, and Enable
// then passes the data pointer instead.
void TVertexArray::Lock() {
  Unlock();
  if (!GLReady()) return;
  UploadBuffer(GL_ARRAY_BUFFER, data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW, buffer, buffersize);
}

void TVertexArray::Unlock() { DropBuffer(buffer, buffersize); }

void TVertexArray::Empty() { std::fill(data.begin(), data.end(), 0); }
void TVertexArray::Fill() { std::fill(data.begin(), data.end(), 255); }

// With a buffer, the pointer argument is an offset, so it becomes 0. Texture-coordinate streams
// above unit 0 switch the client active texture and switch it back to unit 0 afterwards.
void TVertexArray::Enable() {
  TAttribute* attr = nullptr;
  // The bone index stream feeds the bound shader's boneindices attribute. It is skipped when no
  // shader is bound or the shader lacks that attribute.
  if (target == vtgl::kBoneIndexAttribute) {
    TShader* cur = GetShader();
    if (!cur || !cur->reference || !cur->reference->attribute_boneindices) return;
    attr = cur->reference->attribute_boneindices;
  }
  const void* p = data.data();
  if (buffer) {
    glBindBufferARB(GL_ARRAY_BUFFER, buffer);
    p = nullptr;
  }
  bool unitSwitched = target == GL_TEXTURE_COORD_ARRAY && textureunit > 0;
  if (unitSwitched) glClientActiveTextureARB(GL_TEXTURE0 + textureunit);
  switch (target) {
    case GL_VERTEX_ARRAY:
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(coordinates, type_, stride, p);
      break;
    case GL_NORMAL_ARRAY:
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(type_, stride, p);
      break;
    case GL_COLOR_ARRAY:
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(coordinates, type_, stride, p);
      break;
    case GL_TEXTURE_COORD_ARRAY:
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(coordinates, type_, stride, p);
      break;
    // Four unsigned bytes per vertex, not normalised, so the shader sees whole values from 0 to
    // 255. This case passes stride 0, not the stream's stride field.
    case vtgl::kBoneIndexAttribute:
      glEnableVertexAttribArray(attr->index);
      glVertexAttribPointer(attr->index, 4, GL_UNSIGNED_BYTE, GL_FALSE, 0, p);
      break;
  }
  // The array buffer is unbound right away; GL keeps the pointer bound to the buffer it was set
  // with.
  if (buffer) glBindBufferARB(GL_ARRAY_BUFFER, 0);
  if (unitSwitched) glClientActiveTextureARB(GL_TEXTURE0);
}

// The bone attribute is looked up again on the shader bound now, and it is left alone when there
// is none.
void TVertexArray::Disable() {
  if (target == vtgl::kBoneIndexAttribute) {
    TShader* cur = GetShader();
    if (cur && cur->reference && cur->reference->attribute_boneindices)
      glDisableVertexAttribArray(cur->reference->attribute_boneindices->index);
    return;
  }
  bool unitSwitched = target == GL_TEXTURE_COORD_ARRAY && textureunit > 0;
  if (unitSwitched) glClientActiveTextureARB(GL_TEXTURE0 + textureunit);
  glDisableClientState(target);
  if (unitSwitched) glClientActiveTextureARB(GL_TEXTURE0);
}

// The new array holds no data. dynamic only chooses the usage hint at Lock.
TVertexArray* CreateVertexArray(int target, int type_, int coordinates, int textureunit, int dynamic) {
  auto* a = new TVertexArray;
  a->target = target;
  a->type_ = type_;
  a->coordinates = coordinates;
  a->textureunit = textureunit;
  a->dynamic = dynamic;
  return a;
}

// --------------------------------------------------------------- TElementArray

TElementArray::~TElementArray() { Unlock(); }

// Index data is always uploaded with GL_STATIC_DRAW.
void TElementArray::Lock() {
  Unlock();
  if (!GLReady()) return;
  UploadBuffer(GL_ELEMENT_ARRAY_BUFFER, data, GL_STATIC_DRAW, buffer, buffersize);
}

void TElementArray::Unlock() { DropBuffer(buffer, buffersize); }

// Enable binds the buffer so that Draw's null pointer is read as offset 0 into it. Without a
// buffer, Enable does nothing.
void TElementArray::Enable() {
  if (buffer) glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, buffer);
}
void TElementArray::Disable() {
  if (buffer) glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Returns 0 for a type it does not know. That makes Count 0 and turns Get and Set into no-ops.
int TElementArray::IndexSize() const {
  switch (type_) {
    case GL_UNSIGNED_BYTE:
      return 1;
    case GL_UNSIGNED_SHORT:
      return 2;
    case GL_UNSIGNED_INT:
      return 4;
    default:
      return 0;
  }
}

// For example, 12 bytes of GL_UNSIGNED_SHORT indices count as 6.
int TElementArray::Count() const {
  int s = IndexSize();
  return s ? static_cast<int>(data.size() / s) : 0;
}

// Returns 0 for a position that is out of range.
uint32_t TElementArray::Get(int position) const {
  int s = IndexSize();
  // Index k needs bytes up to (k+1)*size. For example, position 3 of 2-byte indices needs 8 bytes.
  if (position < 0 || s == 0 || size_t(position + 1) * s > data.size()) return 0;
  const uint8_t* p = data.data() + size_t(position) * s;
  if (s == 1) return p[0];
  if (s == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Stores only the low bytes that fit the index width, and ignores a position that is out of range.
void TElementArray::Set(int position, uint32_t value) {
  int s = IndexSize();
  if (position < 0 || s == 0 || size_t(position + 1) * s > data.size()) return;
  uint8_t* p = data.data() + size_t(position) * s;
  if (s == 1)
    p[0] = static_cast<uint8_t>(value);
  else if (s == 2) {
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else
    std::memcpy(p, &value, 4);
}

// Draws every index in the stream. With a buffer, the stream must have been enabled first.
void TElementArray::Draw() {
  const void* p = buffer ? nullptr : data.data();
  glDrawElements(mode, Count(), type_, p);
}

// The new array holds no indices; mode is the primitive type used by glDrawElements.
TElementArray* CreateElementArray(int mode, int type_) {
  auto* e = new TElementArray;
  e->mode = mode;
  e->type_ = type_;
  return e;
}

// -------------------------------------------------------------------- TSurface

TSurface::TSurface() = default;

// Paint(nullptr) releases the material reference held by the surface.
TSurface::~TSurface() {
  Paint(nullptr);
  if (batch) batch->Release();
}

// Maps a stream id to its slot, and returns null for a stream that does not exist or an unknown
// id.
TVertexArray* TSurface::StreamOf(int which) const {
  switch (which) {
    case kPosition:
      return vertexarray.get();
    case kNormal:
      return normalarray.get();
    case kTex0:
      return texcoordarray[0].get();
    case kTex1:
      return texcoordarray[1].get();
    case kColor:
      return colorarray.get();
    case kTangent:
      return tangentarray.get();
    case kBinormal:
      return binormalarray.get();
    case kBoneIndex:
      return boneindicearray.get();
    case kBoneWeight:
      return boneweightarray.get();
  }
  return nullptr;
}

// Creates the stream on first use with its fixed layout. Tangent and binormal streams use texture
// units 2 and 3 and are three floats each.
TVertexArray* TSurface::EnsureStream(int which) {
  std::unique_ptr<TVertexArray>* slot = nullptr;
  int target = GL_VERTEX_ARRAY, type = GL_FLOAT, coords = 3, unit = 0;
  switch (which) {
    case kPosition:
      slot = &vertexarray;
      break;
    case kNormal:
      slot = &normalarray;
      target = GL_NORMAL_ARRAY;
      break;
    case kTex0:
      slot = &texcoordarray[0];
      target = GL_TEXTURE_COORD_ARRAY;
      coords = 2;
      break;
    case kTex1:
      slot = &texcoordarray[1];
      target = GL_TEXTURE_COORD_ARRAY;
      coords = 2;
      unit = 1;
      break;
    case kColor:
      slot = &colorarray;
      target = GL_COLOR_ARRAY;
      type = GL_UNSIGNED_BYTE;
      coords = 4;
      break;
    case kTangent:
      slot = &tangentarray;
      target = GL_TEXTURE_COORD_ARRAY;
      unit = 2;
      break;
    case kBinormal:
      slot = &binormalarray;
      target = GL_TEXTURE_COORD_ARRAY;
      unit = 3;
      break;
    case kBoneIndex:
      slot = &boneindicearray;
      target = vtgl::kBoneIndexAttribute;
      type = GL_UNSIGNED_BYTE;
      coords = 4;
      break;
    case kBoneWeight:
      slot = &boneweightarray;
      target = GL_COLOR_ARRAY;
      type = GL_UNSIGNED_BYTE;
      coords = 4;
      break;
    default:
      return nullptr;
  }
  // A new stream other than position is sized to the current vertex count. Colour bytes start at
  // 255 (opaque white) and every other stream starts at 0. For example, 10 vertices give a normal
  // stream of 120 zero bytes.
  if (!*slot) {
    slot->reset(CreateVertexArray(target, type, coords, unit, 0));
    // Position starts empty because its length is what defines the vertex count.
    if (which != kPosition) {
      (*slot)->data.assign(size_t(CountVertices()) * (*slot)->EntrySize(), which == kColor ? 255 : 0);
    }
  }
  return slot->get();
}

// GPU copies are dropped before the streams are destroyed. The revision is bumped and the
// collision tree is flagged for a rebuild.
void TSurface::Clear() {
  Unlock();
  indicearray.reset();
  vertexarray.reset();
  normalarray.reset();
  texcoordarray[0].reset();
  texcoordarray[1].reset();
  colorarray.reset();
  tangentarray.reset();
  binormalarray.reset();
  boneindicearray.reset();
  boneweightarray.reset();
  aabb = TAABB();
  newtonCollision.reset();
  updateCollisionNeeded = 1;
  ++revision;
}

// The vertex count is the position stream's byte size divided by 4 bytes times its coordinate
// count. For example, 36 bytes at three coordinates give 3 vertices. A coordinate count outside 2
// to 4 gives 0.
int TSurface::CountVertices() const {
  if (!vertexarray) return 0;
  int c = vertexarray->coordinates;
  if (c < 2 || c > 4) return 0;
  return static_cast<int>(vertexarray->data.size() / (4 * size_t(c)));
}

int TSurface::IndiceSize() const { return indicearray ? indicearray->IndexSize() : 0; }

int TSurface::CountIndices() const { return indicearray ? indicearray->Count() : 0; }

int TSurface::CountTriangles() const { return CountIndices() / 3; }

// Returns the new vertex index. Values equal to the defaults (a zero normal, zero texture
// coordinates, opaque white) do not create the stream they belong to.
int TSurface::AddVertex2(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1,
                         float v1, int r, int g, int b, int a) {
  int n = CountVertices();
  // Beyond 65,535 vertices the index stream widens to 32 bits when an index
  // names them (AddIndice), so no vertex is refused here.
  if (n == std::numeric_limits<int>::max()) return -1;
  // Every new vertex marks the collision tree stale and bumps the revision.
  updateCollisionNeeded = 1;
  ++revision;
  TVertexArray* pos = EnsureStream(kPosition);
  // The GPU copy is dropped because the data grows; Lock or Update must run again before drawing
  // from a buffer.
  pos->Unlock();
  int c = pos->coordinates;
  pos->data.resize(size_t(n + 1) * c * 4);
  WriteF(pos->data, size_t(n) * c * 4, x);
  WriteF(pos->data, size_t(n) * c * 4 + 4, y);
  if (c > 2) WriteF(pos->data, size_t(n) * c * 4 + 8, z);

  // Appends one vertex's floats to an optional stream. A stream that does not exist yet is created
  // only when this vertex needs a non-default value.
  auto grow = [&](int which, bool needed, std::initializer_list<float> vals) {
    TVertexArray* s = StreamOf(which);
    // A stream that is absent while the value is the default stays absent, because accessors read
    // a missing stream as 0.
    if (!s && !needed) return;
    if (!s) s = EnsureStream(which);  // zero-filled for earlier vertices
    s->Unlock();
    // The stream grows to n+1 entries of 4 bytes per value. For example, the third vertex's normal
    // goes at byte 24 of a 36-byte stream.
    s->data.resize(size_t(n + 1) * 4 * vals.size(), 0);
    size_t off = size_t(n) * 4 * vals.size();
    for (float v : vals) {
      WriteF(s->data, off, v);
      off += 4;
    }
  };
  // Each stream is created on the first non-zero value, so two vertices without normals followed
  // by one with (0,1,0) gives zeros for the first two.
  grow(kNormal, nx != 0 || ny != 0 || nz != 0, {nx, ny, nz});
  grow(kTex0, u0 != 0 || v0 != 0, {u0, v0});
  grow(kTex1, u1 != 0 || v1 != 0, {u1, v1});
  // Colours are stored as the low byte of each channel, so 256 becomes 0.
  if (colorarray || r != 255 || g != 255 || b != 255 || a != 255) {
    TVertexArray* col = EnsureStream(kColor);
    col->Unlock();
    col->data.resize(size_t(n + 1) * 4, 255);
    uint8_t* p = col->data.data() + size_t(n) * 4;
    p[0] = uint8_t(r);
    p[1] = uint8_t(g);
    p[2] = uint8_t(b);
    p[3] = uint8_t(a);
  }
  // Tangent and binormal streams that already exist get a zero entry, so they stay as long as the
  // vertex count.
  for (auto* s : {tangentarray.get(), binormalarray.get()}) {
    if (!s) continue;
    s->Unlock();
    s->data.resize(size_t(n + 1) * kVec3Bytes, 0);
    std::memset(s->data.data() + size_t(n) * kVec3Bytes, 0, kVec3Bytes);
  }
  // The box is only grown, and Update runs only when the point lies outside it.
  if (!BoxHolds(aabb, x, y, z)) {
    GrowBox(aabb, x, y, z);
    aabb.Update();
  }
  return n;
}

// Missing normal or texture coordinates count as zero, and colour is opaque white, so the streams
// for those values are not created.
int TSurface::AddVertex(const TVec3& position, const TVec3* normal, const TVec2* tc0, const TVec2* tc1) {
  TVec3 n = normal ? *normal : TVec3();
  TVec2 t0 = tc0 ? *tc0 : TVec2(), t1 = tc1 ? *tc1 : TVec2();
  return AddVertex2(position.x, position.y, position.z, n.x, n.y, n.z, t0.x, t0.y, t1.x, t1.y, 255, 255, 255, 255);
}

// The one zero array stands in for any missing normal (three floats) or texture set (two floats).
int TSurface::AddVertex(const float* p, const float* n, const float* t0, const float* t1) {
  static const float zero[3] = {0, 0, 0};
  if (!n) n = zero;
  if (!t0) t0 = zero;
  if (!t1) t1 = zero;
  return AddVertex2(p[0], p[1], p[2], n[0], n[1], n[2], t0[0], t0[1], t1[0], t1[1], 255, 255, 255, 255);
}

// Searches linearly for a vertex whose every value is exactly equal, with colours compared as low
// bytes, and appends one when none matches. Each call costs time in proportion to the vertex
// count.
int TSurface::FindVertex(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1,
                         float v1, int r, int g, int b, int a) {
  int count = CountVertices();
  for (int i = 0; i < count; ++i) {
    if (VertexX(i) == x && VertexY(i) == y && VertexZ(i) == z && VertexNX(i) == nx && VertexNY(i) == ny &&
        VertexNZ(i) == nz && VertexU(i, 0) == u0 && VertexV(i, 0) == v0 && VertexU(i, 1) == u1 && VertexV(i, 1) == v1 &&
        VertexRed(i) == (r & 255) && VertexGreen(i) == (g & 255) && VertexBlue(i) == (b & 255) &&
        VertexAlpha(i) == (a & 255))
      return i;
  }
  // The second texture set and the colour are written after the vertex is added; both setters
  // create their stream only for non-default values.
  int i = AddVertex2(x, y, z, nx, ny, nz, u0, v0, 0, 0, 255, 255, 255, 255);
  VertexTexCoords(i, u1, v1, 1);
  VertexColor(i, r, g, b, a);
  return i;
}

// Returns the position of the new index, or -1 for a negative index or an unknown index type. The
// index stream is created as 16-bit on first call, using the surface's mode.
int TSurface::AddIndice(int index) {
  if (!indicearray) indicearray.reset(CreateElementArray(mode, GL_UNSIGNED_SHORT));
  if (index < 0) return -1;
  indicearray->Unlock();
  int s = indicearray->IndexSize();
  if (s == 0) return -1;
  // Indices the engine adds are 16 bit while they fit. A wider index widens
  // the whole stream (8 to 16, or to 32 bit: every desktop GL draws 32-bit
  // indices) rather than truncate it or drop the triangle.
  const int need = index > 0xFFFF ? 4 : index > 0xFF ? 2 : 1;
  // The needed width is chosen from the value: 200 fits 1 byte, 300 needs 2 and 70000 needs 4. A
  // stream is only ever widened, and every earlier index is copied into the wider layout.
  if (need > s) {
    const int count = indicearray->Count();
    std::vector<uint8_t> wide(size_t(count) * need);
    for (int k = 0; k < count; ++k) {
      const uint32_t v = indicearray->Get(k);
      if (need == 2) {
        const uint16_t v16 = static_cast<uint16_t>(v);
        std::memcpy(wide.data() + 2 * size_t(k), &v16, 2);
      } else {
        std::memcpy(wide.data() + 4 * size_t(k), &v, 4);
      }
    }
    // For example, three 16-bit indices (6 bytes) become 12 bytes of 32-bit indices with the same
    // values.
    indicearray->data.swap(wide);
    indicearray->type_ = need == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    s = need;
  }
  // One slot is added at the end and filled through Set, which writes in the stream's current
  // width.
  int pos = indicearray->Count();
  indicearray->data.resize(indicearray->data.size() + s);
  indicearray->Set(pos, uint32_t(index));
  updateCollisionNeeded = 1;
  ++revision;
  return indicearray->Count() - 1;
}

// A negative corner adds nothing. Otherwise the three indices go in order and the new triangle's
// number is returned; corners are not checked against the vertex count.
int TSurface::AddTriangle(int a, int b, int c) {
  for (int v : {a, b, c})
    if (v < 0) return -1;
  AddIndice(a);
  AddIndice(b);
  AddIndice(c);
  return CountTriangles() - 1;
}

// Appends this surface's vertices and indices to dst, moving vertices through m when it is given.
// Returns 0 without changes when the total vertex count would overflow int.
int TSurface::Add(TSurface* dst, const TMat4* m) {
  int mine = CountVertices();
  int h = dst->CountVertices();
  // The sum is done in 64 bits so that the check itself cannot overflow.
  if (int64_t(mine) + h > std::numeric_limits<int>::max()) return 0;
  dst->Unlock();
  // A dst with no vertices takes this surface's box; otherwise the two boxes are merged corner by
  // corner.
  if (h > 0) {
    GrowBox(dst->aabb, aabb.x0, aabb.y0, aabb.z0);
    GrowBox(dst->aabb, aabb.x1, aabb.y1, aabb.z1);
    dst->aabb.Update();
  } else {
    dst->aabb = aabb;
  }
  // Normals, tangents and binormals use m with its translation zeroed, and are normalised again,
  // which removes any scale in m.
  TMat4 rot;
  if (m) {
    rot = *m;
    rot.tx = rot.ty = rot.tz = 0;
  }
  for (int i = 0; i < mine; ++i) {
    TVec3 p = GetVertexPosition(i), n = GetVertexNormal(i);
    TVec2 t0 = GetVertexTexCoords(i, 0), t1 = GetVertexTexCoords(i, 1);
    auto readVec = [&](TVertexArray* s) {
      TVec3 v;
      if (s) {
        v.x = ReadF(s->data, size_t(i) * kVec3Bytes);
        v.y = ReadF(s->data, size_t(i) * kVec3Bytes + 4);
        v.z = ReadF(s->data, size_t(i) * kVec3Bytes + 8);
      }
      return v;
    };
    TVec3 tan = readVec(tangentarray.get()), bin = readVec(binormalarray.get());
    if (m) {
      p = m->TimesPoint(p);
      // Transformed directions are normalised, so their length stays 1 even when m scales.
      n = rot.TimesPoint(n).Normalize();
      tan = rot.TimesPoint(tan).Normalize();
      bin = rot.TimesPoint(bin).Normalize();
    }
    int vi = dst->AddVertex2(p.x, p.y, p.z, n.x, n.y, n.z, t0.x, t0.y, t1.x, t1.y, VertexRed(i), VertexGreen(i),
                             VertexBlue(i), VertexAlpha(i));
    // Writes one tangent or binormal into dst. It creates the stream if needed and sizes it for
    // every vertex, so dst's earlier vertices read as zero.
    auto put = [&](int which, const TVec3& v) {
      TVertexArray* s = dst->EnsureStream(which);
      s->Unlock();
      s->data.resize(size_t(h + mine) * kVec3Bytes, 0);
      WriteF(s->data, size_t(vi) * kVec3Bytes, v.x);
      WriteF(s->data, size_t(vi) * kVec3Bytes + 4, v.y);
      WriteF(s->data, size_t(vi) * kVec3Bytes + 8, v.z);
    };
    if (binormalarray) put(kBinormal, bin);
    if (tangentarray) put(kTangent, tan);
  }
  int count = CountIndices();
  // Indices are shifted by dst's old vertex count. For example, with 100 vertices already in dst,
  // index 5 becomes 105. AddIndice widens the stream when needed.
  for (int k = 0; k < count; ++k) dst->AddIndice(int(indicearray->Get(k)) + h);
  return 1;
}

// Corner 0 to 2 of triangle t is index position 3t + corner. Without an index stream the result is
// 0.
int TSurface::TriangleVertex(int triangle, int corner) const { return IndiceVertex(triangle * 3 + corner); }

int TSurface::IndiceVertex(int position) const { return indicearray ? int(indicearray->Get(position)) : 0; }

// ----------------------------------------------------------- single vertices

void TSurface::VertexPosition(int i, float x, float y, float z) {
  // An index outside the range is ignored. The box is not changed here; SetVertexPosition and
  // UpdateAABB handle it.
  if (!vertexarray || i < 0 || i >= CountVertices()) return;
  int c = vertexarray->coordinates;
  size_t off = size_t(i) * c * 4;
  WriteF(vertexarray->data, off, x);
  WriteF(vertexarray->data, off + 4, y);
  if (c > 2) WriteF(vertexarray->data, off + 8, z);
  vertexarray->Unlock();
  updateCollisionNeeded = 1;
  ++revision;
}

// A zero normal on a surface with no normal stream needs no write, because a missing stream reads
// as zero.
void TSurface::VertexNormal(int i, float nx, float ny, float nz) {
  if (i < 0 || i >= CountVertices()) return;
  if (!normalarray && nx == 0 && ny == 0 && nz == 0) return;
  TVertexArray* s = EnsureStream(kNormal);
  // The stream is resized to the vertex count in case it is shorter, so the write lands.
  s->data.resize(size_t(CountVertices()) * kVec3Bytes, 0);
  WriteF(s->data, size_t(i) * kVec3Bytes, nx);
  WriteF(s->data, size_t(i) * kVec3Bytes + 4, ny);
  WriteF(s->data, size_t(i) * kVec3Bytes + 8, nz);
  s->Unlock();
}

// Only sets 0 and 1 exist. A zero pair on a missing set is skipped, for the same reason as
// normals.
void TSurface::VertexTexCoords(int i, float u, float v, int set) {
  if (i < 0 || i >= CountVertices() || set < 0 || set > 1) return;
  if (!texcoordarray[set] && u == 0 && v == 0) return;
  TVertexArray* s = EnsureStream(set ? kTex1 : kTex0);
  s->data.resize(size_t(CountVertices()) * 8, 0);
  WriteF(s->data, size_t(i) * 8, u);
  WriteF(s->data, size_t(i) * 8 + 4, v);
  s->Unlock();
}

// Writing opaque white to a surface with no colour stream is skipped, because a missing stream
// reads as 255.
void TSurface::VertexColor(int i, int r, int g, int b, int a) {
  if (i < 0 || i >= CountVertices()) return;
  if (!colorarray && r == 255 && g == 255 && b == 255 && a == 255) return;
  TVertexArray* s = EnsureStream(kColor);
  s->data.resize(size_t(CountVertices()) * 4, 255);
  uint8_t* p = s->data.data() + size_t(i) * 4;
  p[0] = uint8_t(r);
  p[1] = uint8_t(g);
  p[2] = uint8_t(b);
  p[3] = uint8_t(a);
}

// The box only grows to include the new point; it never shrinks here.
void TSurface::SetVertexPosition(int i, const TVec3& p) {
  if (i < 0 || i >= CountVertices()) return;
  VertexPosition(i, p.x, p.y, p.z);
  GrowBox(aabb, p.x, p.y, p.z);
  aabb.Update();
}
void TSurface::SetVertexNormal(int i, const TVec3& n) { VertexNormal(i, n.x, n.y, n.z); }
void TSurface::SetVertexTexCoords(int i, const TVec2& t, int set) { VertexTexCoords(i, t.x, t.y, set); }
// Unlocks the colour stream after the write so that a stale GPU copy is not drawn.
void TSurface::SetVertexColor(int i, int r, int g, int b, int a) {
  VertexColor(i, r, g, b, a);
  if (colorarray) colorarray->Unlock();
}

// Reads component comp of vertex i at byte (i*comps + comp)*4. For example, y of vertex 2 with
// three coordinates is at byte 28. A missing stream or a read past the end gives 0.
static float StreamFloat(const TVertexArray* s, int i, int comp, int comps) {
  if (!s || i < 0) return 0;
  return ReadF(s->data, (size_t(i) * comps + comp) * 4);
}

TVec3 TSurface::GetVertexPosition(int i) const { return {VertexX(i), VertexY(i), VertexZ(i)}; }
TVec3 TSurface::GetVertexNormal(int i) const { return {VertexNX(i), VertexNY(i), VertexNZ(i)}; }
TVec2 TSurface::GetVertexTexCoords(int i, int set) const { return {VertexU(i, set), VertexV(i, set)}; }
float TSurface::VertexX(int i) const {
  return vertexarray ? StreamFloat(vertexarray.get(), i, 0, vertexarray->coordinates) : 0;
}
float TSurface::VertexY(int i) const {
  return vertexarray ? StreamFloat(vertexarray.get(), i, 1, vertexarray->coordinates) : 0;
}
float TSurface::VertexZ(int i) const {
  return vertexarray && vertexarray->coordinates > 2 ? StreamFloat(vertexarray.get(), i, 2, vertexarray->coordinates)
                                                     : 0;
}
float TSurface::VertexNX(int i) const { return StreamFloat(normalarray.get(), i, 0, 3); }
float TSurface::VertexNY(int i) const { return StreamFloat(normalarray.get(), i, 1, 3); }
float TSurface::VertexNZ(int i) const { return StreamFloat(normalarray.get(), i, 2, 3); }
float TSurface::VertexU(int i, int set) const {
  return set >= 0 && set < 2 ? StreamFloat(texcoordarray[set].get(), i, 0, 2) : 0;
}
float TSurface::VertexV(int i, int set) const {
  return set >= 0 && set < 2 ? StreamFloat(texcoordarray[set].get(), i, 1, 2) : 0;
}
// A missing stream or a read past the end gives 255, which matches the white default used when
// colours were never set.
static int ColorByte(const TVertexArray* s, int i, int c) {
  if (!s || i < 0 || size_t(i) * 4 + c >= s->data.size()) return 255;
  return s->data[size_t(i) * 4 + c];
}
int TSurface::VertexRed(int i) const { return ColorByte(colorarray.get(), i, 0); }
int TSurface::VertexGreen(int i) const { return ColorByte(colorarray.get(), i, 1); }
int TSurface::VertexBlue(int i) const { return ColorByte(colorarray.get(), i, 2); }
int TSurface::VertexAlpha(int i) const { return ColorByte(colorarray.get(), i, 3); }

// ------------------------------------------------------------------ editing

void TSurface::Translate(float x, float y, float z) {
  // The box is shifted by the same amount rather than scanned again.
  int n = CountVertices();
  for (int i = 0; i < n; ++i) VertexPosition(i, VertexX(i) + x, VertexY(i) + y, VertexZ(i) + z);
  aabb.x0 += x;
  aabb.x1 += x;
  aabb.y0 += y;
  aabb.y1 += y;
  aabb.z0 += z;
  aabb.z1 += z;
  aabb.Update();
  if (vertexarray) vertexarray->Unlock();
}

// The box corners are multiplied by the same factors rather than scanned again.
void TSurface::Scale(float x, float y, float z) {
  int n = CountVertices();
  for (int i = 0; i < n; ++i) VertexPosition(i, VertexX(i) * x, VertexY(i) * y, VertexZ(i) * z);
  aabb.x0 *= x;
  aabb.x1 *= x;
  aabb.y0 *= y;
  aabb.y1 *= y;
  aabb.z0 *= z;
  aabb.z1 *= z;
  aabb.Update();
  if (vertexarray) vertexarray->Unlock();
}

// The angles become a rotation matrix. Positions are moved as points and normals as vectors, so
// normals ignore any translation.
void TSurface::Rotate(float pitch, float yaw, float roll) {
  TVec3 e(pitch, yaw, roll);
  TMat4 m = TMat4::FromRotation(e.ToQuat());
  int n = CountVertices();
  for (int i = 0; i < n; ++i) {
    TVec3 p = m.TimesPoint(GetVertexPosition(i));
    VertexPosition(i, p.x, p.y, p.z);
    if (normalarray) {
      TVec3 q = m.TimesVector(GetVertexNormal(i));
      VertexNormal(i, q.x, q.y, q.z);
    }
  }
  if (vertexarray) vertexarray->Unlock();
  if (normalarray) normalarray->Unlock();
}

// Only positions are transformed; normals and the box are left as they are.
void TSurface::TForm(const TMat4& m) {
  int n = CountVertices();
  for (int i = 0; i < n; ++i) {
    TVec3 p = m.TimesPoint(GetVertexPosition(i));
    VertexPosition(i, p.x, p.y, p.z);
  }
}

// Normals are negated, and each triangle's first and third indices are swapped to reverse the
// winding, so (a,b,c) becomes (c,b,a).
void TSurface::Flip() {
  if (normalarray) {
    normalarray->Unlock();
    int n = CountVertices();
    for (int i = 0; i < n; ++i) VertexNormal(i, -VertexNX(i), -VertexNY(i), -VertexNZ(i));
  }
  if (indicearray) {
    int t = CountTriangles();
    for (int k = 0; k < t; ++k) {
      uint32_t a = indicearray->Get(3 * k), c = indicearray->Get(3 * k + 2);
      indicearray->Set(3 * k, c);
      indicearray->Set(3 * k + 2, a);
    }
  }
  updateCollisionNeeded = 1;
  ++revision;
}

// The box starts from vertex 0 and grows over the rest, so it fits the vertices exactly. With no
// vertices it is left as a default TAABB.
void TSurface::UpdateAABB() {
  int n = CountVertices();
  aabb = TAABB();
  if (n == 0) return;
  aabb.x0 = aabb.x1 = VertexX(0);
  aabb.y0 = aabb.y1 = VertexY(0);
  aabb.z0 = aabb.z1 = VertexZ(0);
  for (int i = 1; i < n; ++i) GrowBox(aabb, VertexX(i), VertexY(i), VertexZ(i));
  aabb.Update();
}

// Tangents are built before Lock, so the GPU copy includes them.
void TSurface::Update(int withTangents) {
  UpdateAABB();
  UpdateCollision();
  if (withTangents) UpdateTangentsAndBinormals();
  Lock();
}

// The new material gets its reference before the old one is released, so painting the same
// material again cannot free it. The first material painted sets preferredMaterialName.
void TSurface::Paint(TMaterial* m) {
  if (m) m->AddRef();
  if (material) material->Release();
  material = m;
  if (m && preferredMaterialName.empty()) preferredMaterialName = m->GetName();
}

// ------------------------------------------------------------- collision tree

void TSurface::UpdateCollision() {
  // The flag is cleared first, then the tree is rebuilt from the current data.
  updateCollisionNeeded = 0;
  NewtonUpdateCollision();
}

// Without triangles and vertices, the old tree is dropped and none is built.
void TSurface::NewtonUpdateCollision() {
  newtonCollision.reset();
  int t = CountTriangles();
  int n = CountVertices();
  if (t == 0 || n == 0) return;
  // Positions are copied tightly packed at three floats each; a surface with two coordinates gets
  // z = 0 from VertexZ.
  std::vector<float> pos(size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    pos[3 * i] = VertexX(i);
    pos[3 * i + 1] = VertexY(i);
    pos[3 * i + 2] = VertexZ(i);
  }
  std::vector<uint32_t> idx(size_t(t) * 3);
  for (int k = 0; k < t * 3; ++k) idx[k] = indicearray->Get(k);
  // Triangles naming a vertex out of range are dropped by the tree.
  newtonCollision = std::make_unique<TCollisionTree>(pos.data(), n, idx.data(), t);
}

bool TSurface::RayCast(const TVec3& p0, const TVec3& p1, TTreeHit* hit) {
  TCollisionTree* tree = CollisionTree();
  return tree && tree->RayCast(p0, p1, hit);
}

// Edits only set updateCollisionNeeded, so the tree is built on first use after a change.
TCollisionTree* TSurface::CollisionTree() {
  if (updateCollisionNeeded) UpdateCollision();
  return newtonCollision.get();
}

// -------------------------------------------------------------------- drawing

void TSurface::Lock() {
  // Walks every stream id from kPosition to kBoneWeight and uploads each stream that exists.
  if (indicearray) indicearray->Lock();
  for (int k = kPosition; k <= kBoneWeight; ++k)
    if (TVertexArray* s = StreamOf(k)) s->Lock();
}

void TSurface::Unlock() {
  if (indicearray) indicearray->Unlock();
  for (int k = kPosition; k <= kBoneWeight; ++k)
    if (TVertexArray* s = StreamOf(k)) s->Unlock();
}

namespace {
// Switches every stream a draw uses on or off, in one order for both.
template <class Switch>
void SwitchDrawStreams(const TSurface& surface, Switch on) {
  // Each stream is switched in the same order for on and off: the vertex streams, then the
  // indices, then the bone streams.
  for (int k : {TSurface::kPosition, TSurface::kNormal, TSurface::kTex0, TSurface::kTex1, TSurface::kColor,
                TSurface::kTangent, TSurface::kBinormal})
    if (TVertexArray* s = surface.StreamOf(k)) on(s);
  if (surface.indicearray) on(surface.indicearray.get());
  if (surface.boneindicearray) on(surface.boneindicearray.get());
  if (surface.boneweightarray) on(surface.boneweightarray.get());
}
}  // namespace

void TSurface::DrawBegin() {
  SwitchDrawStreams(*this, [](auto* stream) { stream->Enable(); });
}

// The counter goes up by indices drawn, or by vertices when there is no index stream, not by
// triangles. shadowPass picks which counter is used.
void TSurface::DrawMid() {
  TSurfaceDrawStats& st = SurfaceDrawStats();
  int64_t& counter = st.shadowPass ? st.shadowCount : st.mainCount;
  if (indicearray) {
    indicearray->Draw();
    counter += indicearray->Count();
  } else {
    // Without indices, every vertex is drawn in order using the surface's mode.
    int n = CountVertices();
    glDrawArrays(mode, 0, n);
    counter += n;
  }
}

void TSurface::DrawEnd() {
  SwitchDrawStreams(*this, [](auto* stream) { stream->Disable(); });
}

void TSurface::Draw() {
  DrawBegin();
  DrawMid();
  DrawEnd();
}

// A shadow pass enables only position, indices, colour, bones and, on request, the first texture
// set.
void TSurface::ShadowBegin(int withTexCoords) {
  if (vertexarray) vertexarray->Enable();
  if (indicearray) indicearray->Enable();
  if (colorarray) colorarray->Enable();
  if (withTexCoords && texcoordarray[0]) texcoordarray[0]->Enable();
  if (boneindicearray) boneindicearray->Enable();
  if (boneweightarray) boneweightarray->Enable();
}

void TSurface::ShadowEnd() {
  if (vertexarray) vertexarray->Disable();
  if (indicearray) indicearray->Disable();
  if (colorarray) colorarray->Disable();
  if (texcoordarray[0]) texcoordarray[0]->Disable();
  if (boneindicearray) boneindicearray->Disable();
  if (boneweightarray) boneweightarray->Disable();
}

// ---------------------------------------------------------------- commands

int CountVertices(TSurface* s) { return s ? s->CountVertices() : 0; }
int CountTriangles(TSurface* s) { return s ? s->CountTriangles() : 0; }
int AddTriangle(TSurface* s, int a, int b, int c) { return s->AddTriangle(a, b, c); }
int AddVertex(TSurface* s, const TVec3& p, const TVec3& n, const TVec2& t0, const TVec2& t1) {
  return s->AddVertex(p, &n, &t0, &t1);
}
void SetVertexPosition(TSurface* s, int v, const TVec3& p) { s->SetVertexPosition(v, p); }
void SetVertexNormal(TSurface* s, int v, const TVec3& n) { s->SetVertexNormal(v, n); }
void SetVertexTexCoords(TSurface* s, int v, const TVec2& c, int set) { s->SetVertexTexCoords(v, c, set); }
// Channels from 0 to 1 are scaled to 255 and truncated, so 0.5 becomes 127.
void SetVertexColor(TSurface* s, int v, const TVec4& c) {
  s->SetVertexColor(v, int(c.x * 255), int(c.y * 255), int(c.z * 255), int(c.w * 255));
}
TVec3 GetVertexPosition(TSurface* s, int v) { return s->GetVertexPosition(v); }
TVec3 GetVertexNormal(TSurface* s, int v) { return s->GetVertexNormal(v); }
TVec2 GetVertexTexCoords(TSurface* s, int v, int set) { return s->GetVertexTexCoords(v, set); }
// Each colour byte is divided by 255, so a surface with no colour stream reads as (1,1,1,1).
TVec4 GetVertexColor(TSurface* s, int v) {
  return {s->VertexRed(v) / 255.0f, s->VertexGreen(v) / 255.0f, s->VertexBlue(v) / 255.0f, s->VertexAlpha(v) / 255.0f};
}
void PaintSurface(TSurface* s, TMaterial* m) { s->Paint(m); }
TMaterial* GetSurfaceMaterial(TSurface* s) { return s ? s->material : nullptr; }
int TriangleVertex(TSurface* s, int triangle, int corner) { return s->TriangleVertex(triangle, corner); }
