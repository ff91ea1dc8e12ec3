// Meshes: entities carrying an ordered list of surfaces; loaded meshes are
// shared through mesh references (one master per path in a private loading
// world, instances share its surfaces).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/assets/surface.h"
#include "engine/core/resources.h"
#include "engine/scene/entity.h"

class TMeshReference;
class TWorld;
class TGroup;

// A hit of TMesh::RayCast, in world space.
struct TMeshRayHit {
  TVec3 position, normal;  // the normal is a unit vector facing the segment's start
  TSurface* surface = nullptr;
  int triangle = -1;
};

class TMesh : public TEntity {
 public:
  std::vector<TSurface*> surfaces;  // held; drawing order (also the indexed array)
  TMeshReference* reference = nullptr;
  std::vector<float> animMatrix;
  int meshupdatearrayposition = -1;
  // Lights whose shadow maps hold this mesh; kept by the renderer together
  // with each light's `affectedMeshes`.
  std::set<TEntity*> affectedLights;

  TMesh();
  ~TMesh() override;

  int GetClass() const override { return CLASS_MESH; }
  void Free() override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  TList<TEntity>* KindList(TWorld* w) override;
  void RemoveFromGroup() override;
  TEntity* Copy(int recursive) override;
  void CopyTo(TEntity* target, int recursive) override;
  // Paints every surface, then the entity itself (`material` is a TMaterial).
  void Paint(TObject* material, int recursive) override;
  int UpdateLocalAABB() override;
  // A moved mesh joins its world's update list, so the renderer can refresh
  // the shadow maps of the lights it enters.
  void DoUpdateMatrixStuff() override;
  void AddToUpdateList();
  // After a change of shape: the next render drops this mesh from the
  // shadow maps that hold it and hands it to the lights it now reaches.
  void RefreshAffectedLights();
  // Changes whenever a surface is edited, added or replaced.
  uint64_t GeometryRevision() const;
  // Casts the segment p0-p1 (world space) at the triangles of each surface in
  // turn. With `closest` each hit shortens the segment, so the answer is the
  // nearest hit; with 0 the first hit found ends the test. `pick`, when not
  // null, is a TMeshRayHit that receives the hit. `radius` is not used.
  int RayCast(const TVec3& p0, const TVec3& p1, void* pick, float radius, int closest) override;

  TSurface* AddSurface(TMaterial* material);
  TSurface* FindSurface(TMaterial* material) const;
  TSurface* GetSurface(int index) const;  // 1-based; null outside the range
  int CountSurfaces() const;
  void Lock();
  void UpdateNormals(int byPosition);
  void Add(TMesh* other);
  void TranslateSurfaces(const TVec3& offset);
  void RotateSurfaces(const TVec3& angles);
  void Scalet(const float* factors);
  void UpdateMesh();  // the mesh's Update: boxes, trees, tangents, lock
  int IntersectsPlane(const TPlane& plane);
  bool Animated() const { return !animMatrix.empty(); }
  // Casts shadows when the entity does and any surface's material lets it
  // (a surface without material casts).
  bool IsShadowCaster() const;
  // Stops being an instance of its reference (the last one frees it).
  void DropReference();
};

// One loaded mesh file: the master copy in the loading world, cached under the
// resolved path (compared without case). Each instance is one user.
class TMeshReference : public TResource {
 public:
  static const TResourceKind kKind;
  std::string& path = name;       // the resolved file path as loaded
  TMesh* mesh = nullptr;          // master copy in the loading world
  int& instancecount = refcount;  // live instances
  long long time = 0;             // the file's modification time at loading

  TMeshReference() : TResource(kKind) {}
  // Leaves the cache and frees the master.
  void Free() override;
  TMesh* Instance(TEntity* parent);
  static TMeshReference* Find(const std::string& path);
};
int CountMeshReferences();  // live references

// Loader registry by lower-case extension.
class TMeshLoader : public TFileLoader<TMesh> {};
void RegisterMeshLoader(const std::string& extension, TMeshLoader* loader);  // takes ownership
TMeshLoader* FindMeshLoader(const std::string& extension);

// Converter programs for "fbx" and "dae" sources. They are started as child
// processes with an argument list (no shell); their names can be changed for
// tests. A missing program gives a warning and 0.
void SetMeshConverterPrograms(const std::string& fbx2gmf, const std::string& dae2fbx);

#include "engine/assets/commands.h"  // LoadMesh ... PaintEntity
