// Surfaces: the engine's unit of drawable geometry. Each per-vertex stream
// keeps a packed CPU copy for its whole life; Lock uploads GPU copies (vertex
// buffer objects), every edit drops the GPU copy of the stream it touches.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/object.h"

class TMaterial;
class TCollisionTree;
struct TTreeHit;
class TPhysicsShape;

// OpenGL enum values used in the public fields, so that callers need not
// include GL headers to read them.
namespace vtgl {
constexpr int kVertexArray = 0x8074;     // GL_VERTEX_ARRAY
constexpr int kNormalArray = 0x8075;     // GL_NORMAL_ARRAY
constexpr int kColorArray = 0x8076;      // GL_COLOR_ARRAY
constexpr int kTexCoordArray = 0x8078;   // GL_TEXTURE_COORD_ARRAY
constexpr int kBoneIndexAttribute = -1;  // the current shader's "boneindices"
constexpr int kUnsignedByte = 0x1401;
constexpr int kUnsignedShort = 0x1403;
constexpr int kUnsignedInt = 0x1405;
constexpr int kFloat = 0x1406;
constexpr int kTriangles = 4;
}  // namespace vtgl

// One per-vertex stream.
class TVertexArray : public TObject {
 public:
  int target = vtgl::kVertexArray;
  std::vector<uint8_t> data;  // CPU copy, tightly packed
  unsigned buffer = 0;        // GL buffer name, 0 without a GPU copy
  int type_ = vtgl::kFloat;
  int stride = 0;
  int coordinates = 3;
  int textureunit = 0;
  int dynamic = 0;
  int buffersize = 0;

  ~TVertexArray() override;
  void Lock();
  void Unlock();
  void Empty();  // every byte 0
  void Fill();   // every byte 255
  void Enable();
  void Disable();
  // Bytes per vertex of this stream (components times component size).
  int EntrySize() const;
};

// The index stream. Its element width (type_) is kept everywhere: 8, 16 or
// 32 bit indices as read from a model file; indices the engine adds are 16 bit
// until one needs more, which widens the stream to 32 bit.
class TElementArray : public TObject {
 public:
  unsigned buffer = 0;
  std::vector<uint8_t> data;
  int mode = vtgl::kTriangles;
  int type_ = vtgl::kUnsignedShort;
  int buffersize = 0;

  ~TElementArray() override;
  void Lock();
  void Unlock();
  void Enable();
  void Disable();
  int Count() const;
  void Draw();
  int IndexSize() const;             // 1, 2 or 4; 0 for an unknown type
  uint32_t Get(int position) const;  // index at a position, at the stream's width
  void Set(int position, uint32_t value);
};

// Counters the renderer reads and resets (triangle statistics); DrawMid adds
// to the shadow counter while shadowPass is set.
struct TSurfaceDrawStats {
  int64_t mainCount = 0;
  int64_t shadowCount = 0;
  bool shadowPass = false;
};
TSurfaceDrawStats& SurfaceDrawStats();

class TSurface : public TObject {
 public:
  static constexpr int texCoordSets = 2;
  static constexpr int PickDriver = 1;

  TMaterial* material = nullptr;  // held (one reference)
  std::unique_ptr<TElementArray> indicearray;
  std::unique_ptr<TVertexArray> vertexarray;
  std::unique_ptr<TVertexArray> normalarray;
  std::unique_ptr<TVertexArray> texcoordarray[2];
  std::unique_ptr<TVertexArray> colorarray;
  std::unique_ptr<TVertexArray> tangentarray;
  std::unique_ptr<TVertexArray> binormalarray;
  std::unique_ptr<TVertexArray> boneindicearray;
  std::unique_ptr<TVertexArray> boneweightarray;
  TAABB aabb;
  std::unique_ptr<TCollisionTree> newtonCollision;  // built through the physics layer
  int mode = vtgl::kTriangles;
  int drawinstanced = 1;
  TObject* batch = nullptr;  // the renderer's instance batch; created and owned by it, released here
  std::string preferredMaterialName;
  int updateCollisionNeeded = 1;
  // Counts edits of positions or indices, so whoever keeps something drawn
  // from this shape (a light's shadow map) can tell it has changed.
  uint64_t revision = 0;
  int bonecount = 0;

  TSurface();
  ~TSurface() override;

  // Building and counting
  void Clear();
  int CountVertices() const;
  int CountTriangles() const;
  int CountIndices() const;
  int IndiceSize() const;
  int AddVertex2(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1, float v1, int r,
                 int g, int b, int a);
  int AddVertex(const TVec3& position, const TVec3* normal = nullptr, const TVec2* tc0 = nullptr,
                const TVec2* tc1 = nullptr);
  int AddVertex(const float* position, const float* normal, const float* tc0, const float* tc1);
  int FindVertex(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1, float v1, int r,
                 int g, int b, int a);
  // Returns -1 (and adds nothing) for a negative index; an index beyond what
  // the stream's width can name widens the stream.
  int AddIndice(int index);
  int AddTriangle(int a, int b, int c);
  int Add(TSurface* destination, const TMat4* matrix);
  int TriangleVertex(int triangle, int corner) const;
  int IndiceVertex(int position) const;

  // Single vertices
  void VertexPosition(int i, float x, float y, float z);
  void VertexNormal(int i, float nx, float ny, float nz);
  void VertexTexCoords(int i, float u, float v, int set = 0);
  void VertexColor(int i, int r, int g, int b, int a);
  void SetVertexPosition(int i, const TVec3& p);
  void SetVertexNormal(int i, const TVec3& n);
  void SetVertexTexCoords(int i, const TVec2& t, int set = 0);
  void SetVertexColor(int i, int r, int g, int b, int a);
  TVec3 GetVertexPosition(int i) const;
  TVec3 GetVertexNormal(int i) const;
  TVec2 GetVertexTexCoords(int i, int set = 0) const;
  float VertexX(int i) const;
  float VertexY(int i) const;
  float VertexZ(int i) const;
  float VertexNX(int i) const;
  float VertexNY(int i) const;
  float VertexNZ(int i) const;
  float VertexU(int i, int set = 0) const;
  float VertexV(int i, int set = 0) const;
  int VertexRed(int i) const;
  int VertexGreen(int i) const;
  int VertexBlue(int i) const;
  int VertexAlpha(int i) const;

  // Whole-surface edits
  void Translate(float x, float y, float z);
  void Scale(float x, float y, float z);
  void Rotate(float pitch, float yaw, float roll);
  void TForm(const TMat4& m);
  void Flip();
  void BoxMap(const TVec2* scale, const TVec3* offset);
  void UpdateNormals(int byPosition);
  void UpdateTangentsAndBinormals();
  void UpdateAABB();
  void Update(int withTangents);
  void Paint(TMaterial* m);

  // Queries
  int IntersectsPlane(const TPlane& plane) const;
  int Check() const;
  static void TriangleNormal(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2,
                             float* out);
  int Slice(const TPlane& plane, TSurface* front, TSurface* back, int mode);
  static int SliceTriangle(TSurface* front, TSurface* back, const TVec3& p0, const TVec3& p1, const TVec3& p2,
                           const TPlane& plane, int mode);
  int Extract(const TAABB& box, TSurface* destination, int maxTriangles);

  // Collision tree (physics layer); rebuilt lazily when out of date.
  void UpdateCollision();
  void NewtonUpdateCollision();
  TCollisionTree* CollisionTree();  // rebuilds first when out of date; null without triangles
  // Nearest triangle hit by the segment p0 -> p1 in the surface's space
  // (the tree is rebuilt first when out of date).
  bool RayCast(const TVec3& p0, const TVec3& p1, TTreeHit* hit);
  // Collision shapes for physics: a convex hull of every position (null under
  // 4 triangles; the matrix is not applied), or a triangle tree of every
  // triangle with its corners transformed by the matrix when one is given
  // (null without triangles).
  std::shared_ptr<TPhysicsShape> ToHull(const TMat4* matrix) const;
  std::shared_ptr<TPhysicsShape> ToShape(const TMat4* matrix) const;
  // Adds every triangle, corners transformed by the matrix when one is
  // given, to a triangle-tree shape (so one tree can hold several surfaces).
  // False when the shape is not a tree or the surface adds no triangle.
  bool AddToShape(TPhysicsShape* shape, const TMat4* matrix) const;

  // GPU and drawing
  void Lock();
  void Unlock();
  void Draw();
  void DrawBegin();
  void DrawMid();
  void DrawEnd();
  void ShadowBegin(int withTexCoords);
  void ShadowEnd();

  // Streams on demand (created sized for all current vertices).
  TVertexArray* EnsureStream(int which);
  enum Stream { kPosition, kNormal, kTex0, kTex1, kColor, kTangent, kBinormal, kBoneIndex, kBoneWeight };
  TVertexArray* StreamOf(int which) const;
};

#include "engine/assets/commands.h"  // CountVertices ... TriangleVertex
