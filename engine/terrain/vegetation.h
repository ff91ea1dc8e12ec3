// Vegetation: layers of model instances kept in a quadtree (a terrain's),
// drawn per leaf by distance: near instances through one instance batch per
// level of detail, a whole leaf's distant instances as one billboard surface
// textured from colour and normal atlases rendered once from the model and
// cached beside it as DDS files. Directional lights draw the near instances
// of layers that cast shadows into their shadow maps.
//
// The render-side state of the 32 layers lives in one TVegetation per tree
// (VegetationOf), which the tree keeps and releases.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/object.h"
#include "engine/render/batch.h"
#include "engine/scene/group.h"

class TBillboard;
class TCamera;
class TView;
class TDirectionalLight;
class TEntity;
class TModel;
class TTexture;

// A layer model may have at most this many levels of detail.
inline constexpr int kVegetationLevels = 8;

struct TTreeLayer {
  TAABB aabb;                                         // local box of the model's lowest level
  std::array<TRef<TBatch>, kVegetationLevels> batch;  // this frame's instances per level
  float lodDistance = 50;                             // distance covered by each level
  float radius = 0;                                   // half the largest extent of `aabb`
  std::array<TTexture*, 2> billboardtexture{};        // held: colour and normal atlas
  std::vector<TBillboard*> billboarddrawqueue;        // this frame's billboards
  int billboarddrawqueuecount = 0;
  int castshadows = 1;  // 2 casts vegetation shadows; 0 and 1 do not
  float density = 8;
  float viewrange = 100;  // distance up to which the layer is drawn at all
  float randomscale = 0;
  float randomtilt = 0;
  int aligntoterrain = 0;
  int index = 0;
  int randomrotation = 1;
  float minslope = 0, maxslope = 90;
  float minheight = 0, maxheight = 1000;
  int usebillboards = 0;  // 1 draws distant instances as billboards
};

class TVegetation : public TObject {
 public:
  explicit TVegetation(TQuadTree* tree);
  ~TVegetation() override;

  TQuadTree* tree;  // the owner
  std::array<TTreeLayer, kTreeLayers> layers;

  // The layer's model (the tree's layer record holds it); null when empty.
  TModel* Model(int layer) const;
  // The number of levels of the layer's model (at most kVegetationLevels).
  int LevelCount(int layer) const;
  // Level k of the layer's model, the last one being the lowest detail.
  TEntity* Level(int layer, int k) const;
  // Drops the layer's atlases, queue and batches.
  void ResetLayer(int layer);
};

// The tree's vegetation state, made on first use; null for a null tree.
TVegetation* VegetationOf(TQuadTree* tree);

// Sets a layer's model: an empty path deletes the layer with its instances
// (0); otherwise the model is loaded and hidden (it only supplies meshes),
// the layer's radius and box come from its lowest level and the layer's
// billboards are dropped in every leaf. 0 when the model cannot be loaded or
// the layer is outside 0..31.
int SetVegetationLayerModel(TQuadTree* tree, const std::string& path, int layer);

// The leaf's billboard of the layer, null until built.
TBillboard* LeafBillboard(TQuadTreeLeaf* leaf, int layer);
// Builds the leaf's billboard for the layer (nothing when the layer does not
// use billboards); 1 when built.
int BuildBillboard(TQuadTreeLeaf* leaf, TVegetation* vegetation, int layer);

// What one walk of the tree draws for.
struct TVegetationView {
  TCamera* camera = nullptr;  // the camera or light whose frustum tests
  TVegetation* vegetation = nullptr;
  TVec3 eye;              // distances are measured from here: the viewer
  bool shadow = false;    // a light's shadow view
  float shadowRange = 0;  // the light's last cascade distance
};
// One leaf: queues its billboards and adds its near instances to the layer
// batches.
void DrawVegetationLeaf(TQuadTreeLeaf* leaf, TVegetationView& view);

// The view of an ordinary camera (distances from its position, or from the
// viewer it culls for) and of a directional light's shadow maps.
TVegetationView CameraView(TCamera* camera, TVegetation* vegetation);
TVegetationView ShadowView(TDirectionalLight* light, TVegetation* vegetation);
// Walks the tree for the view: resets the tree's statistics and this frame's
// batches, then fills the layer batches and billboard queues.
void WalkVegetation(TVegetationView& view);

// Draws the vegetation for an ordinary camera: walks the tree, draws the
// model batches, then the queued billboards nearest first.
void DrawVegetation(const TView& view, TVegetation* vegetation);
// Draws the vegetation of shadow-casting layers into the shadow map of the
// view's directional light while it renders `cascade`: the tree is walked at
// cascade 2 and its instances serve cascades 1 and 0, after which the
// batches are cleared.
void DrawVegetationShadows(const TView& view, int cascade, TVegetation* vegetation);

// The draw kind of vegetation: its queue holds the terrains whose trees a
// view draws.
int VegetationKind();
// Registers the drawing of every terrain's vegetation with the renderer
// (element mask bit 32768); idempotent.
void VegetationModuleInit();

#include "engine/terrain/commands.h"  // SetVegetationModel
