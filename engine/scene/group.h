#pragma once
// Spatial groups: a tree of boxes under each world's root group. Every
// drawable entity is linked into one group's list for its kind; a group's box
// is the union of its members and subgroups, rebuilt lazily when `altered`.
// Also the quadtree of vegetation instances (bare matrices, not entities).
#include <array>
#include <map>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/scene/list.h"

class TEntity;
class TWorld;

using TEntityVisitFn = void (*)(TEntity* entity, void* data);

// Mask bit of the group walks for the `renderableentities` lists (no class
// code uses it).
inline constexpr int kRenderableEntitiesList = 1 << 30;

// What the visibility walk and EntityCulled ask of a camera: the one path of
// every cull test. The renderer's camera implements it (TEntity::VisibilityTester);
// TFrustumTester is a plain six-plane version (tests, tools).
class TVisibilityTester {
 public:
  virtual ~TVisibilityTester() = default;
  virtual TEntity* CameraEntity() { return nullptr; }  // the camera itself, when it is an entity
  virtual bool IsLight() const { return false; }
  virtual bool CullsGroup(const TAABB& box) = 0;  // CullsPoint(centre, radius) or CullsAABB
  virtual int CountAABBPointsInFrustum(const TAABB& box) = 0;
  // The camera's own test of an entity; TEntity::Culled asks it unless the kind decides itself.
  virtual bool CullsEntity(TEntity* e) = 0;
  // The entity's occlusion query for this camera says it is hidden.
  virtual bool OcclusionCullsEntity(TEntity* e) { return false; }
  virtual void CountGroup() {}  // the camera's group counter
  virtual bool OcclusionCulling() const { return false; }
  // Queue a group for an occlusion query this frame; false when the list is full.
  virtual bool QueueGroupQuery(class TGroup*) { return false; }
  // True when the group has no pending query for this camera or its result is in.
  virtual bool GroupNeedsQuery(class TGroup*) { return false; }
  virtual bool GroupOcclusionCulled(class TGroup*) { return false; }
  virtual void ClearGroupQueries(class TGroup*) {}
};

// Frustum given by planes whose positive side is inside (n·p + d >= 0).
class TFrustumTester : public TVisibilityTester {
 public:
  explicit TFrustumTester(std::vector<TPlane> planes) : planes_(std::move(planes)) {}
  bool CullsGroup(const TAABB& box) override;
  int CountAABBPointsInFrustum(const TAABB& box) override;
  bool CullsEntity(TEntity* e) override;  // box entirely outside one plane
  int groupsVisited = 0;
  int entitiesTested = 0;
  void CountGroup() override { ++groupsVisited; }

 private:
  std::vector<TPlane> planes_;
};

class TGroup : public TObject {
 public:
  TGroup();
  ~TGroup() override;

  TAABB aabb;
  TGroup* group = nullptr;  // parent
  TList<TGroup>::Link grouplink = nullptr;
  TList<TGroup> subgroups;
  int _hidden = 0;
  TObject* userdata = nullptr;
  TList<TEntity> meshes, emitters, models, bodies, terrains, bones, cameras, coronas, spotlights, pointlights,
      directionallights, listeners, pivots;
  // Entities of kinds registered by higher layers (no class list of their
  // own); walks visit it when their mask has kRenderableEntitiesList.
  TList<TEntity> renderableentities;
  // Occlusion queries per camera (pending and previous), kept by the renderer.
  std::map<TEntity*, TObject*> query, activequery;
  int isRoot = 0;
  int valid = 1;
  int altered = 0;
  TWorld* world = nullptr;

  // A new group joins the current world's root group, then, with a parent,
  // moves under that parent.
  static TGroup* Create(TGroup* parent);
  virtual void Free();
  virtual void Hide() { _hidden = 1; }
  virtual void Show() { _hidden = 0; }
  virtual bool Hidden() const;
  virtual TGroup* Find(const TAABB& box);
  // Null means the world's root. A parent inside this group's own subtree
  // is refused (returns false): it would make a cycle that no walk leaves.
  virtual bool SetGroup(TGroup* parent);
  virtual void AddGroup(TGroup* child);
  // Debug drawing of the box outlines of this group and all subgroups,
  // through the renderer.
  virtual void Draw(int mode);
  virtual void Alter();
  virtual void UpdateAABB();
  virtual bool Culled(TVisibilityTester* camera);
  virtual void ForEachVisibleEntityDo(TVisibilityTester* camera, TEntityVisitFn fn, void* data, int mask);
  virtual void ForEachEntityInAABBDo(const TAABB& box, TEntityVisitFn fn, void* data, int mask);
  bool IsInside(const TGroup* ancestor) const;
  std::vector<TEntity*> AllMembers() const;
};

#include "engine/scene/commands.h"  // CreateGroup ... GroupHidden
// Brings every altered group box of the current world up to date (the
// renderer calls it at the start of each render) and places entities waiting
// for automatic grouping.
void UpdateGroups(TWorld* world);

// ---- quadtree of vegetation instances ----
inline constexpr int kTreeLayers = 32;

struct TTreeLayerInfo {
  TAABB modelBox;  // box of the layer's model in its own space
  bool hasModel = false;
  float viewRange = 0;
  TEntity* model = nullptr;  // freed with the layer
};

class TQuadTree;

class TQuadTreeNode {
 public:
  virtual ~TQuadTreeNode();
  TAABB aabb;
  std::array<TQuadTreeNode*, 4> subnode{};
  std::array<std::vector<float>, kTreeLayers> instances;
  std::array<int, kTreeLayers> instance_count{};
  int empty = 1;
  TQuadTree* tree = nullptr;
  TQuadTreeNode* parent = nullptr;
  virtual bool IsLeaf() const { return false; }
  void Populate(int levels, TQuadTree* tree);
  TQuadTreeNode* FindNode(float x, float z);
  void RecomputeEmpty();
  void GrowY(float y0, float y1);
};

class TQuadTreeLeaf : public TQuadTreeNode {
 public:
  std::array<std::vector<float>, kTreeLayers> instancecenters;
  // Per layer, the quad surface standing in for the leaf's distant instances
  // (built by the vegetation drawing); dropped whenever the layer's
  // instances in this leaf change.
  std::array<TRef<TObject>, kTreeLayers> billboardsurface;
  bool IsLeaf() const override { return true; }
  void FreeBillboards(int layer);
  bool AddInstance(const TMat4& m, int layer, float minDistance);
  void DeleteInstance(int index, int layer);
  void DeleteInstances(int layer);
  // The vertical range rebuilt from the instances left (open when none).
  void RefreshRange();
  bool hasY = false;
};

class TQuadTree : public TObject {
 public:
  static TQuadTree* Create(int levels, float size);
  ~TQuadTree() override;
  TQuadTreeNode* root = nullptr;
  std::array<TTreeLayerInfo, kTreeLayers> layers;
  float maxaabbextent = 0;
  float maxviewrange = 0;
  // Render-side layer state (atlases, batches, settings), made by the
  // vegetation drawing on first use and released with the tree.
  TRef<TObject> vegetation;
  // Statistics of the last vegetation drawing: instances drawn (as models or
  // in billboards), leaves drawn with a billboard, leaves tested instance by
  // instance.
  int instances_drawn = 0;
  int fastleaves = 0;
  int slowleaves = 0;
  // Returns false when the instance falls outside the grid or is refused by
  // the minimum distance.
  bool AddInstance(const TMat4& m, int layer, float minDistance);
  void DeleteLayer(int layer);
  void ShiftLayersLeft(int layer);
  void Scale(float factor);
  // After the terrain changed: every instance of a layer with a model sits
  // on the terrain height at its x and z; boxes follow.
  void UpdateInstanceHeights(TEntity* terrain);
  std::vector<TQuadTreeLeaf*> Leaves() const;
  TQuadTreeLeaf* FindLeaf(float x, float z) const;
  // The drawing walk: hands every leaf the camera may see to `drawLeaf`.
  // Skips empty nodes, nodes beyond the largest layer view range, with a
  // shadowRange above 0 (a directional light's shadow view) nodes beyond
  // it, and nodes the camera culls; below a node wholly inside the frustum
  // nothing is frustum-tested again.
  void Draw(TVisibilityTester* camera, const TVec3& cameraPosition, void (*drawLeaf)(TQuadTreeLeaf*, void*), void* data,
            float shadowRange = 0);
};
