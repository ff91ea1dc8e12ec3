/*
 * Draws the vegetation that terrains carry in their quad trees: each tree gets one TVegetation,
 * made on first use, holding per-layer atlases, a billboard queue and one instance batch per
 * detail level. A draw kind registered at module init queues the terrains that have a tree; for a
 * camera, DrawVegetation walks the tree, and DrawVegetationLeaf sorts each nearby instance into a
 * level batch by distance or queues the leaf's billboard for farther ones. The batches are drawn
 * and cleared first, then each layer's billboards are sorted and drawn with the atlas shader.
 * Shadow drawing fills the batches only when the cascade is 2 and clears them only when it is 0,
 * so any cascade in between draws the same instances. Atlases are loaded from DDS files beside the
 * layer's model, or rendered from six views of its last level and written there.
 */
#include "engine/terrain/vegetation.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/assets/material.h"
#include "engine/assets/mesh.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/models/model.h"
#include "engine/render/buffer.h"
#include "engine/render/camera.h"
#include "engine/render/kinds.h"
#include "engine/render/view.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/world.h"
#include "engine/terrain/billboard.h"

namespace {

// The atlas is a 4 x 2 grid of 256-pixel cells.
constexpr int kAtlasWidth = 1024, kAtlasHeight = 512, kAtlasCell = 256;
constexpr int kPlacingUnit = 10;  // the instance-matrix unit of the mesh shaders

// The six atlas views: (yaw, pitch, roll) and the cell's lower left corner.
struct TAtlasView {
  float yaw, pitch, roll;
  int x, y;
};
// The four yaw views fill the bottom row of cells, and the two pitch views take the first two
// cells of the top row; the other two cells are cleared and never drawn.
constexpr TAtlasView kAtlasViews[6] = {{0, 0, 0, 0, 0},     {90, 0, 0, 256, 0}, {180, 0, 0, 512, 0},
                                       {270, 0, 0, 768, 0}, {0, 90, 0, 0, 256}, {0, 270, 0, 256, 256}};

// Module values: the billboard shader and the default mesh shader of the
// atlas views (surfaces without a material shader), loaded on first use and
// kept for the program's life.
TShader* gBillboardShader = nullptr;
TShader* gAtlasMeshShader = nullptr;

TShader* BillboardShader() {
  if (!gBillboardShader) {
    gBillboardShader = LoadShader("abstract::billboard.vert", "abstract::mesh_diffuse_bumpmap_specular.frag", "", 120);
    if (!gBillboardShader) RuntimeError("Failed to load shader.");
    gBillboardShader->AddRef();
  }
  return gBillboardShader;
}

TShader* AtlasMeshShader() {
  if (!gAtlasMeshShader) {
    gAtlasMeshShader = LoadShader("abstract::mesh.vert", "abstract::mesh.frag", "", 120);
    if (!gAtlasMeshShader) RuntimeError("Failed to load shader.");
    gAtlasMeshShader->AddRef();
  }
  return gAtlasMeshShader;
}

// The new texture gets its reference before the old one is released, so holding the texture a slot
// already has never frees it in between. A null t empties the slot.
void Hold(TTexture*& slot, TTexture* t) {
  if (t) t->AddRef();
  if (slot) slot->Release();
  slot = t;
}

// The surfaces of a level entity: its own and those of meshes below it.
void CollectSurfaces(TEntity* e, std::vector<TSurface*>& out) {
  if (!e) return;
  if (auto* m = dynamic_cast<TMesh*>(e))
    for (TSurface* s : m->surfaces)
      if (s) out.push_back(s);
  for (TEntity* kid : e->kids) CollectSurfaces(kid, out);
}

// Null entities and entities without a local box give an empty TAABB.
TAABB LocalBox(TEntity* e) {
  if (!e) return TAABB();
  e->UpdateLocalAABB();
  return e->localAABB ? *e->localAABB : TAABB();
}

// The direction each atlas view looks along, in the model's space.
TVec3 AtlasViewDirection(int view) {
  const TAtlasView& v = kAtlasViews[view];
  return TMat4::FromYawPitchRoll(v.yaw, v.pitch, v.roll).K().Normalize();
}

// Renders the six views of the level into the colour and normal atlases.
void RenderAtlases(TEntity* level, TTexture* colour, TTexture* normal) {
  // The drawing this happens inside goes on afterwards with its own state.
  GLint viewport[4], frontFace = GL_CW;
  GLboolean depthMask = GL_TRUE, depthTest = glIsEnabled(GL_DEPTH_TEST);
  GLfloat clearColour[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_FRONT_FACE, &frontFace);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
  // The current buffer is set again at the end; if the atlas buffer cannot be made, nothing has
  // been changed yet.
  TBuffer* previous = CurrentBuffer();
  TBuffer* buffer = CreateBuffer(kAtlasWidth, kAtlasHeight, VT_BUFFER_DEPTH | VT_BUFFER_COLOR0);
  if (!buffer) return;
  // Making a buffer current loads the 2D matrices.
  glMatrixMode(GL_PROJECTION);
  // Pushed before SetBuffer replaces them and popped once the caller's buffer is current again.
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // The colour atlas is attachment 0 and the normal atlas attachment 1 of one buffer, so every
  // draw below reaches both.
  SetColorBuffer(buffer, colour, 0, 0);
  SetColorBuffer(buffer, normal, 1, 0);
  SetBuffer(buffer);

  // The model is moved so that its box is centred on the origin, and h is half its largest side. A
  // 4 x 10 x 6 box gives h 5, an ortho volume of -5..5 and a depth range of -10..10, which holds
  // the model from any of the six views.
  const TAABB box = LocalBox(level);
  const float h = std::max({box.w, box.h, box.d}) / 2;
  TMat4 place = TMat4::FromTranslation({-box.cx, -box.cy, -box.cz});
  place.iw = place.jw = place.kw = place.tw = 1;

  // The placing matrix as row 0 of an instance texture, for instanced shaders.
  GLuint placing = 0;
  glGenTextures(1, &placing);
  glActiveTexture(GL_TEXTURE0 + kPlacingUnit);
  glBindTexture(GL_TEXTURE_2D, placing);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Only the first 16 floats, four RGBA texels of row 0, carry the matrix; the rest of the 64 x 64
  // texture is zero.
  std::vector<float> rows(64 * 64 * 4, 0.0f);
  std::copy_n(place.Pointer(), 16, rows.begin());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 64, 64, 0, GL_RGBA, GL_FLOAT, rows.data());
  glActiveTexture(GL_TEXTURE0);

  std::vector<TSurface*> surfaces;
  CollectSurfaces(level, surfaces);
  // An empty box would give a zero-sized volume, so a side of 1 is used instead.
  const float side = h > 0 ? h : 1;
  for (int v = 0; v < 6; ++v) {
    const TAtlasView& view = kAtlasViews[v];
    glFrontFace(GL_CCW);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    // The clear runs once, over the whole atlas, before the first view: glClear ignores the
    // viewport, so clearing for each view would erase the cells already drawn.
    if (v == 0) {
      glViewport(0, 0, kAtlasWidth, kAtlasHeight);
      glClearColor(0, 0, 0, 0);
      glClearDepth(1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glViewport(view.x, view.y, kAtlasCell, kAtlasCell);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(OrthoMatrix(-side, side, -side, side, -2 * side, 2 * side).Pointer());
    TMat4 rotation = TMat4::FromYawPitchRoll(view.yaw, view.pitch, view.roll);
    rotation.jx = -rotation.jx;
    rotation.jy = -rotation.jy;
    rotation.jz = -rotation.jz;
    const TMat4 modelview = TMat4::FromScale({1, 1, -1}).Times(rotation.Inverse());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelview.Pointer());
    glActiveTexture(GL_TEXTURE0 + kPlacingUnit);
    glBindTexture(GL_TEXTURE_2D, placing);
    glActiveTexture(GL_TEXTURE0);
    for (TSurface* s : surfaces) {
      TMaterial* material = s->material;
      if (material) material->Enable();
      // A surface whose material has no shader is drawn with the module's default mesh shader.
      // Every surface gets the placing matrix as both its instance matrix and its mesh matrix.
      TShader* shader = material && material->reference ? material->reference->shader : nullptr;
      if (!shader) shader = AtlasMeshShader();
      SetShader(shader);
      shader->SetMat4("instancematrix", place.Pointer());
      shader->SetMat4("meshmatrix", place.Pointer());
      shader->SetFloat("instancepasssize", 0);
      s->Draw();
      if (material) material->Disable();
    }
    SetShader(nullptr);
    glDepthMask(GL_FALSE);
  }

  glDeleteTextures(1, &placing);
  if (previous) SetBuffer(previous);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glFrontFace(GLenum(frontFace));
  glDepthMask(depthMask);
  if (depthTest)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
  glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // The buffer is released only after the previous buffer is current again.
  buffer->Release();
}

// Loads the layer's atlases from beside its model, or renders and writes them.
void EnsureAtlases(TVegetation* vegetation, int layer) {
  TTreeLayer& l = vegetation->layers[layer];
  if (l.billboardtexture[0] && l.billboardtexture[1]) return;
  TModel* model = vegetation->Model(layer);
  if (!model || !model->reference) return;
  const std::string& path = model->reference->path;
  const std::string colourPath = StripExt(path) + "_billboard.dds";
  const std::string normalPath = StripExt(path) + "_billboarddot3.dds";
  if (!l.billboardtexture[0]) Hold(l.billboardtexture[0], LoadTexture(colourPath));
  if (!l.billboardtexture[1]) Hold(l.billboardtexture[1], LoadTexture(normalPath));
  // If either file is missing, both slots are replaced below, including one that did load, so the
  // two atlases always come from the same source.
  if (l.billboardtexture[0] && l.billboardtexture[1]) return;
  TTexture* colour = CreateTexture(kAtlasWidth, kAtlasHeight, 4);
  TTexture* normal = CreateTexture(kAtlasWidth, kAtlasHeight, 4);
  Hold(l.billboardtexture[0], colour);
  Hold(l.billboardtexture[1], normal);
  // When either texture could not be made, its slot stays null and the next call tries again.
  if (!colour || !normal) return;
  Print("Generating billboard textures for \"" + StripDir(path) + "\"...");
  const int n = vegetation->LevelCount(layer);
  // The atlases show the model's last level, the same level whose box gives the layer its radius.
  // With no levels, the level is null and the atlases stay cleared.
  RenderAtlases(vegetation->Level(layer, n - 1), colour, normal);
  // Written as DXT5 with mipmaps and clamped edges; the colour atlas halves
  // weighted by alpha so that the cut-out edges do not darken.
  const struct {
    TTexture* texture;
    const std::string& path;
    int flags;
  } outputs[] = {{colour, colourPath, 15}, {normal, normalPath, 13}};
  for (const auto& out : outputs) {
    // A write that fails is only logged; the rendered atlases are still used for this run.
    std::unique_ptr<TPixmap> pixels = out.texture->GetPixels(0);
    if (!pixels || !WriteDDS(*pixels, out.path, 5, out.flags))
      AppLog("Failed to write billboard texture " + Quote(out.path) + ".", kLogWarning);
  }
  for (TTexture* t : {colour, normal}) t->Clamp(1, 1, 0);
}

// Made on first use and owned by the layer's batch slot for that level.
TBatch* LevelBatch(TTreeLayer& l, int level) {
  if (!l.batch[level]) l.batch[level].reset(new TBatch);
  return l.batch[level].get();
}

// Draws every surface of the layer's level with the batch's instances.
void DrawLevelBatch(const TView& view, TVegetation* vegetation, int layer, int level, int shadowmode) {
  TTreeLayer& l = vegetation->layers[layer];
  TBatch* batch = l.batch[level].get();
  // Levels with no batch or no instances this frame are skipped.
  if (!batch || batch->instance_count == 0) return;
  TShaderEnvironment& env = ShaderEnvironment();
  // The shader environment holds the values of the layer being drawn, so it is set again for each
  // layer.
  env.vegetationViewDistance = l.viewrange;
  env.vegetationHeight = l.aabb.y1;
  std::vector<TSurface*> surfaces;
  CollectSurfaces(vegetation->Level(layer, level), surfaces);
  for (TSurface* s : surfaces) {
    // The layer's batch stands in for the surface's own for this draw, so
    // instances other drawings gathered on the shared surface stay apart.
    TObject* own = s->batch;
    s->batch = batch;
    DrawBatch(view, s, shadowmode);
    s->batch = own;
  }
}

// Empties the batches but keeps the objects for the next frame.
void ClearBatches(TVegetation* vegetation) {
  for (TTreeLayer& l : vegetation->layers)
    for (auto& b : l.batch)
      if (b) b->Clear();
}

// Copies the layer settings the tree walk reads into the tree's records.
void SyncTree(TVegetation* vegetation) {
  TQuadTree* tree = vegetation->tree;
  tree->maxviewrange = 0;
  tree->maxaabbextent = 0;
  for (int i = 0; i < kTreeLayers; ++i) tree->layers[i].viewRange = vegetation->layers[i].viewrange;
  tree->instances_drawn = tree->fastleaves = tree->slowleaves = 0;
}

// Called by the tree walk for each leaf; data is the TVegetationView passed to WalkVegetation.
void WalkLeaf(TQuadTreeLeaf* leaf, void* data) { DrawVegetationLeaf(leaf, *static_cast<TVegetationView*>(data)); }

// A camera's cullposition, when set, stands in for its own position in every distance test.
TVec3 ViewerPosition(TCamera* camera) {
  return camera->cullposition ? *camera->cullposition : camera->mat.Translation();
}

// Vegetation is drawn per terrain: a view collects the terrains that carry
// a tree, in its world, when its mask asks for vegetation.
void CollectVegetation(TView& view) {
  if (!view.world || !view.camera) return;
  // Shadow views take only directional lights, and other views only cameras that are not lights.
  if (view.shadowPass ? !dynamic_cast<TDirectionalLight*>(view.camera) : view.camera->islight != 0) return;
  // A mask of 0 means the default mask; shadow views ignore the mask.
  const int mask = view.mask ? view.mask : VT_RENDER_DEFAULT_MASK;
  if (!view.shadowPass && !(mask & VT_RENDER_VEGETATION)) return;
  std::vector<TEntity*>& queue = view.Queue(VegetationKind());
  for (TEntity* e : view.world->terrains)
    if (e && !e->Hidden() && e->VegetationTree()) queue.push_back(e);
}

void DrawWorldVegetation(TView& view, const std::vector<TEntity*>& terrains) {
  THighResTimer timer;
  timer.Start();
  for (TEntity* e : terrains)
    if (TQuadTree* tree = e->VegetationTree()) DrawVegetation(view, VegetationOf(tree));
  // One time covers every terrain drawn for this camera.
  view.camera->vegetationdrawtime = float(timer.Stop());
}

void ShadowWorldVegetation(TView& view, const std::vector<TEntity*>& terrains) {
  auto* sun = dynamic_cast<TDirectionalLight*>(view.camera);
  if (!sun) return;
  for (TEntity* e : terrains)
    if (TQuadTree* tree = e->VegetationTree())
      DrawVegetationShadows(view, sun->currentCascadeLevel, VegetationOf(tree));
}

}  // namespace

// ---- layers ------------------------------------------------------------------------

TVegetation::TVegetation(TQuadTree* t) : tree(t) {
  // Each layer records its own slot number.
  for (int i = 0; i < kTreeLayers; ++i) layers[i].index = i;
}

TVegetation::~TVegetation() {
  for (int i = 0; i < kTreeLayers; ++i) ResetLayer(i);
}

// Releases the atlases, empties the billboard queue and destroys the batches; the tree's model
// record is left alone. Numbers outside the layer range are ignored.
void TVegetation::ResetLayer(int layer) {
  if (layer < 0 || layer >= kTreeLayers) return;
  TTreeLayer& l = layers[layer];
  for (TTexture*& t : l.billboardtexture) Hold(t, nullptr);
  l.billboarddrawqueue.clear();
  l.billboarddrawqueuecount = 0;
  for (auto& b : l.batch) b.reset();
}

TModel* TVegetation::Model(int layer) const {
  if (layer < 0 || layer >= kTreeLayers) return nullptr;
  const TTreeLayerInfo& info = tree->layers[layer];
  // A model is returned only while hasModel is set, whatever the model pointer holds.
  return info.hasModel ? AsModel(info.model) : nullptr;
}

int TVegetation::LevelCount(int layer) const {
  TModel* m = Model(layer);
  if (!m || !m->reference) return 0;
  // Clamped to 0..kVegetationLevels, so a model reporting more levels cannot index past the batch
  // slots.
  return std::clamp(m->reference->LOD_count, 0, kVegetationLevels);
}

TEntity* TVegetation::Level(int layer, int k) const {
  TModel* m = Model(layer);
  if (!m || k < 0 || k >= LevelCount(layer)) return nullptr;
  // The entity's own level entity wins over the one its reference holds.
  return m->LODEntity[k] ? m->LODEntity[k] : m->reference->LODEntity[k];
}

// The TVegetation is made on first use and owned by the tree.
TVegetation* VegetationOf(TQuadTree* tree) {
  if (!tree) return nullptr;
  if (!tree->vegetation) tree->vegetation.reset(new TVegetation(tree));
  return static_cast<TVegetation*>(tree->vegetation.get());
}

// An empty path deletes the layer and returns 0. A model that fails to load also returns 0, after
// the old model, atlases and leaf billboards are already gone.
int SetVegetationLayerModel(TQuadTree* tree, const std::string& path, int layer) {
  if (!tree) return 0;
  if (layer < 0 || layer >= kTreeLayers) {
    AppLog("Vegetation layer " + std::to_string(layer) + " is outside 0..31.", kLogWarning);
    return 0;
  }
  TVegetation* vegetation = VegetationOf(tree);
  vegetation->ResetLayer(layer);
  if (path.empty()) {
    tree->DeleteLayer(layer);
    return 0;
  }
  TTreeLayerInfo& info = tree->layers[layer];
  // The previous model goes with its atlases; its instances stay.
  if (info.model) info.model->Free();
  info.model = nullptr;
  info.hasModel = false;
  TTreeLayer& l = vegetation->layers[layer];
  l.aabb = TAABB();
  l.radius = 0;
  // Leaf billboards are rebuilt later, with the new model's radius.
  for (TQuadTreeLeaf* leaf : tree->Leaves()) leaf->FreeBillboards(layer);
  TModel* model = LoadModel(path);
  if (!model) return 0;
  info.model = model;
  info.hasModel = true;
  const int n = vegetation->LevelCount(layer);
  // The box of the last level sets the layer's size, which the billboards and the per-instance
  // frustum tests then use. A 2 x 8 x 4 box gives a radius of 4.
  const TAABB box = LocalBox(vegetation->Level(layer, n - 1));
  l.aabb = box;
  l.radius = std::max({box.w, box.h, box.d}) / 2;
  info.modelBox = box;
  info.viewRange = l.viewrange;
  // The model only supplies the meshes.
  model->SetShadowMode(0, 1);
  model->Hide();
  return 1;
}

int SetVegetationModel(TEntity* terrain, const std::string& path, int layer) {
  TQuadTree* tree = terrain ? terrain->VegetationTree() : nullptr;
  if (!tree) {
    AppLog("SetVegetationModel: the entity has no vegetation.", kLogWarning);
    return 0;
  }
  return SetVegetationLayerModel(tree, path, layer);
}

// ---- leaves ------------------------------------------------------------------------

TBillboard* LeafBillboard(TQuadTreeLeaf* leaf, int layer) {
  if (!leaf || layer < 0 || layer >= kTreeLayers) return nullptr;
  return static_cast<TBillboard*>(leaf->billboardsurface[layer].get());
}

// Replaces the leaf's billboard surface with one built from the layer's instance matrices and
// centres at the layer's radius. Returns 0 without building when the layer does not use
// billboards.
int BuildBillboard(TQuadTreeLeaf* leaf, TVegetation* vegetation, int layer) {
  if (!leaf || !vegetation || layer < 0 || layer >= kTreeLayers) return 0;
  const TTreeLayer& l = vegetation->layers[layer];
  if (!l.usebillboards) return 0;
  leaf->billboardsurface[layer].reset(BuildBillboardSurface(
      leaf->instances[layer].data(), leaf->instancecenters[layer].data(), leaf->instance_count[layer], l.radius));
  return 1;
}

void DrawVegetationLeaf(TQuadTreeLeaf* leaf, TVegetationView& view) {
  if (!leaf || leaf->empty) return;
  TVegetation* vegetation = view.vegetation;
  TQuadTree* tree = vegetation->tree;
  TCamera* camera = view.camera;
  // Distances are the leaf's own box: grown by the largest layer model it
  // would queue billboards and test instances of leaves wholly on one side of
  // the model range. The frustum tests take the grown box, as the tree walk
  // does, since a model may reach out of its leaf.
  const TAABB& own = leaf->aabb;
  const TAABB box = own.Grown(tree->maxaabbextent);
  const float d = view.eye.DistanceTo(own.Center());
  const float R = own.radius;
  // The leaf is skipped when even the nearest point of its sphere lies beyond the largest view
  // range; shadow walks also drop leaves past the shadow range.
  if (d - R > tree->maxviewrange) return;
  if (view.shadow && d - R > view.shadowRange) return;
  if (camera->CullsAABB(box)) return;
  // When all eight corners lie inside the frustum, the per-instance frustum tests below are
  // skipped.
  const bool frustumTest = camera->CountAABBPointsInFrustum(box) != 8;

  for (int layer = 0; layer < kTreeLayers; ++layer) {
    const int count = leaf->instance_count[layer];
    if (count == 0 || !vegetation->Model(layer)) continue;
    TTreeLayer& l = vegetation->layers[layer];
    const int n = vegetation->LevelCount(layer);
    if (n == 0) continue;
    // M is the range of the mesh levels, one lodDistance for each level: 3 levels of 50 give 150.
    // Billboards cover the space beyond it.
    const float M = float(n) * l.lodDistance;
    if (!view.shadow && l.usebillboards) {
      EnsureAtlases(vegetation, layer);
      if (!leaf->billboardsurface[layer]) BuildBillboard(leaf, vegetation, layer);
      TBillboard* billboard = LeafBillboard(leaf, layer);
      // A leaf whose sphere crosses M both queues its billboard and sends its nearer instances to
      // the batches. With d 140, R 20 and M 150, d + R = 160 queues the billboard, and d - R = 120
      // lets the loop below draw the instances within 150.
      if (billboard && d + R > M && d - R < l.viewrange) {
        billboard->distancetocamera = view.eye.DistanceTo(billboard->aabb.Center());
        l.billboarddrawqueue.push_back(billboard);
        l.billboarddrawqueuecount = int(l.billboarddrawqueue.size());
        tree->instances_drawn += count;
        ++tree->fastleaves;
      }
    }
    // In shadow walks, layers whose castshadows is 0 or 1 add no instances.
    if (view.shadow && (l.castshadows == 0 || l.castshadows == 1)) continue;
    if (d - R > M) continue;
    const float* matrices = leaf->instances[layer].data();
    const float* centres = leaf->instancecenters[layer].data();
    for (int j = 0; j < count; ++j) {
      const TVec3 c{centres[j * 3], centres[j * 3 + 1], centres[j * 3 + 2]};
      const float e = view.eye.DistanceTo(c);
      if (e > M) continue;
      if (view.shadow && e > view.shadowRange) continue;
      if (frustumTest && camera->CullsPoint(c, l.radius)) continue;
      // The level grows by one every lodDistance and is capped at the last level: e = 120 with
      // lodDistance 50 gives int(2.4) = 2.
      const int level = std::min(int(e / l.lodDistance), n - 1);
      LevelBatch(l, level)->AddInstance(matrices + size_t(j) * 16, nullptr, nullptr);
      ++tree->instances_drawn;
    }
    // Counted for each layer of the leaf that reaches the instance loop, even when every instance
    // was skipped.
    ++tree->slowleaves;
  }
}

// ---- cameras and lights ------------------------------------------------------------

void WalkVegetation(TVegetationView& view) {
  // The batches are emptied first, so that they hold only what this walk adds. The last argument
  // is the shadow range in shadow walks and 0 otherwise.
  if (!view.camera || !view.vegetation) return;
  ClearBatches(view.vegetation);  // nothing an unfinished shadow pass left behind is drawn
  SyncTree(view.vegetation);
  view.vegetation->tree->Draw(view.camera->VisibilityTester(), view.eye, WalkLeaf, &view,
                              view.shadow ? view.shadowRange : 0);
}

TVegetationView CameraView(TCamera* camera, TVegetation* vegetation) {
  TVegetationView view;
  view.camera = camera;
  view.vegetation = vegetation;
  view.eye = camera ? ViewerPosition(camera) : TVec3{};
  return view;
}

TVegetationView ShadowView(TDirectionalLight* light, TVegetation* vegetation) {
  TVegetationView view = CameraView(light, vegetation);
  view.shadow = true;
  // A shadow walk's range is the light's third viewrange entry; no light gives 0.
  view.shadowRange = light ? light->viewrange[2] : 0;
  return view;
}

// Draws in two stages: first the instance batches of every level, which are then cleared, then
// each layer's queued billboards with its atlases.
void DrawVegetation(const TView& renderView, TVegetation* vegetation) {
  TCamera* camera = renderView.camera;
  if (!camera || !vegetation) return;
  SetShader(nullptr);
  TVegetationView view = CameraView(camera, vegetation);
  WalkVegetation(view);

  for (int layer = 0; layer < kTreeLayers; ++layer) {
    if (!vegetation->Model(layer)) continue;
    for (int k = 0; k < vegetation->LevelCount(layer); ++k) DrawLevelBatch(renderView, vegetation, layer, k, 0);
  }
  ClearBatches(vegetation);

  for (int layer = 0; layer < kTreeLayers; ++layer) {
    TTreeLayer& l = vegetation->layers[layer];
    if (l.billboarddrawqueue.empty()) continue;
    // A layer without a model or atlases drops its queue undrawn, so the queue does not grow from
    // frame to frame.
    if (!vegetation->Model(layer) || !l.billboardtexture[0] || !l.billboardtexture[1]) {
      l.billboarddrawqueue.clear();
      l.billboarddrawqueuecount = 0;
      continue;
    }
    TShader* shader = BillboardShader();
    SetShader(shader);
    // The shader gets the same lower (M) and upper (view range) bounds that DrawVegetationLeaf
    // used when it queued the billboards.
    const float range[2] = {float(vegetation->LevelCount(layer)) * l.lodDistance, l.viewrange};
    shader->SetVec2("billboardviewrange", range);
    float views[18];
    for (int v = 0; v < 6; ++v) {
      // The six view directions in kAtlasViews order, sent as six vec3 values.
      const TVec3 dir = AtlasViewDirection(v);
      views[v * 3] = dir.x;
      views[v * 3 + 1] = dir.y;
      views[v * 3 + 2] = dir.z;
    }
    shader->SetVec3("billboardviews", views, 6);
    l.billboardtexture[0]->Bind(0);
    l.billboardtexture[1]->Bind(1);
    glEnable(GL_ALPHA_TEST);
    // Atlas pixels with alpha below 0.5 are discarded, which cuts the billboards out of their
    // cells.
    glAlphaFunc(GL_GEQUAL, 0.5f);
    // The order comes from TBillboard::Compare, using the distances set when the billboards were
    // queued.
    std::sort(l.billboarddrawqueue.begin(), l.billboarddrawqueue.end(),
              [](const TBillboard* a, const TBillboard* b) { return a->Compare(*b) < 0; });
    for (TBillboard* b : l.billboarddrawqueue) b->Draw();
    l.billboarddrawqueue.clear();
    l.billboarddrawqueuecount = 0;
    glDisable(GL_ALPHA_TEST);
    glActiveTexture(GL_TEXTURE0);
    SetShader(nullptr);
  }
}

void DrawVegetationShadows(const TView& renderView, int cascade, TVegetation* vegetation) {
  auto* light = dynamic_cast<TDirectionalLight*>(renderView.camera);
  if (!light || !vegetation) return;
  if (cascade == 2) {
    TVegetationView view = ShadowView(light, vegetation);
    WalkVegetation(view);
  }
  for (int layer = 0; layer < kTreeLayers; ++layer) {
    // Layers whose castshadows is 0 draw no shadows at all, and the rest use shadow mode 1.
    if (!vegetation->Model(layer) || vegetation->layers[layer].castshadows == 0) continue;
    for (int k = 0; k < vegetation->LevelCount(layer); ++k) DrawLevelBatch(renderView, vegetation, layer, k, 1);
  }
  if (cascade == 0) ClearBatches(vegetation);
}

int VegetationKind() {
  // Allocated once, on the first call; every later call returns the same kind.
  static const int kind = NewEntityKind();
  return kind;
}

void VegetationModuleInit() {
  // Returns early when the kind is already registered, so a second init adds nothing. queuedByWalk
  // is false because CollectVegetation fills the queue itself.
  if (FindDrawKind(VegetationKind())) return;
  TDrawKind kind;
  kind.queuedByWalk = false;
  kind.collect = CollectVegetation;
  kind.draw = DrawWorldVegetation;
  kind.shadow = ShadowWorldVegetation;
  // Vegetation lives on terrains: a world without one casts no vegetation shadow.
  kind.castsShadows = [](const TView& view) { return view.world && view.world->terrains.FirstLink() != nullptr; };
  RegisterDrawKind(VegetationKind(), kind);
}
