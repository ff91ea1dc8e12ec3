// Lights: cameras that render their own shadow maps.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "engine/render/camera.h"

class TBuffer;
class TTexture;
class TMesh;

enum { VT_LIGHT_POINT = 1, VT_LIGHT_DIRECTIONAL = 2, VT_LIGHT_SPOT = 3 };

class TLight : public TCamera {
 public:
  int projectionmode = 0;
  TBuffer* shadowbuffer = nullptr;
  int drawShadowNeeded = 1;
  float range = 10;
  float offset[4] = {0, 0, 0, 0};
  float muloffset[4] = {1, 1, 1, 1};
  int slot = -1;
  TTexture* shadowmap = nullptr;
  int shadowMapResolution = 128;
  TMat4 projectionMatrix[6];
  int castTerrainShadows = 1;
  int castMeshLayerShadows = 1;
  float outerconeangle = 45;
  float innerconeangle = 35;
  float shadowsoftness = 2;
  int style = 0;
  std::set<TMesh*> affectedMeshes;
  int inversesquarefalloff = 0;
  int completeUpdateNeeded = 1;
  float intensity = 1;
  int static_ = 0;
  float (*intensityCallback)(TLight*) = nullptr;
  // Framebuffers of a point light's cube faces (or one for the unwrapped map).
  unsigned facebuffers[6] = {0, 0, 0, 0, 0, 0};
  unsigned unwrappedbuffer = 0;
  bool hasRenderMatrix = false;
  TMat4 renderMatrix;
  TList<TEntity>::Link lightLink = nullptr;  // in the world's `lights`
  // What each caster looked like at the last update: its matrix and the
  // revision of its geometry, so a move or an edit of its shape shows.
  struct TCasterState {
    TMat4 mat;
    uint64_t geometry = 0;
  };
  std::map<TMesh*, TCasterState> casterMatrices;

  TLight();
  ~TLight() override;
  void Free() override;
  void DoUpdateMatrixStuff() override;
  void ShowUpdate() override;
  void SetShadowMode(int mode, int recursive) override;
  void SetCallback(void* fn, int id) override;
  // Lets go of a mesh (both sides of the pair); true when it held it.
  bool DropMesh(TMesh* mesh);
  // True when an affected mesh moved, changed shape, hid or was freed since
  // the last update.
  bool CastersMoved();
  // Queues the visible shadow casters among the affected meshes, forgetting freed ones.
  void QueueAffectedCasters(TView& view);

  virtual int GetShadowmapSize();
  virtual int SetShadowmapSize(int size);
  virtual void CalculateProjectionMatrix();
  virtual void Refresh();
  virtual void AddMesh(TMesh* mesh);
  virtual void UpdateAffectedMeshes();
  virtual void ClearAffectedMeshes();
  virtual int CreateShadowmap();
  virtual void DropShadowmap();
  virtual void SetRange(float r);
  virtual float GetRange();
  // Renders the shadow map for the viewing camera's view.
  virtual void RenderShadow(TView& viewer);
  virtual void ForceUpdate();
  virtual void SetConeAngles(float inner, float outer);
  virtual int AffectsMesh(TMesh* mesh);
  virtual int VolumeContainsPoint(const TVec3& p, float r);
  virtual float GetShadowOffset(int multiplier, int stage);
  virtual void SetShadowOffset(float offset, float multiplier, int stage);
  virtual void DrawVolume();  // light-volume proxy (lighting pass, queries)
  void CopyLightTo(TLight* dst);
};

class TPointLight : public TLight {
 public:
  int pass = 0;
  TPointLight();
  int GetClass() const override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void UpdateAABB() override;
  int CreateShadowmap() override;
  void RenderShadow(TView& viewer) override;
  void DrawBegin(TView& view) override;
  void DrawMid(TView& view) override;
  void DrawEnd(TView& view) override;
  void DetermineVisibleObjects(TView& view) override;
  int CullsPoint(const TVec3& p, float radius) override;
  int CullsAABB(const TAABB& box) override;
  int VolumeContainsPoint(const TVec3& p, float r) override;
  void DrawVolume() override;
  TEntity* Copy(int recursive) override;
};

class TSpotLight : public TLight {
 public:
  TSpotLight();
  int GetClass() const override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void UpdateAABB() override;
  int CreateShadowmap() override;
  void RenderShadow(TView& viewer) override;
  void DrawBegin(TView& view) override;
  void DrawMid(TView& view) override;
  void DrawEnd(TView& view) override;
  void DetermineVisibleObjects(TView& view) override;
  int VolumeContainsPoint(const TVec3& p, float r) override;
  int AffectsMesh(TMesh* mesh) override;
  void DrawVolume() override;
  TEntity* Copy(int recursive) override;
};

class TDirectionalLight : public TLight {
 public:
  float area[4] = {0, 0, 0, 0};
  float viewrange[4] = {6, 20, 100, 120};
  int currentCascadeLevel = 0;
  float center[4] = {0, 0, 0, 0};
  int cycle = 0;
  // What each cascade of the shadow map was last rendered from (the view and
  // every caster's surface, edit count, material and instance record): a
  // cascade whose record is unchanged keeps its depth. Empty: render.
  std::vector<unsigned char> cascadeRecord[3];
  TDirectionalLight();
  int GetClass() const override;
  // Directional lights light everything, so no camera culls them.
  int Culled(TVisibilityTester*) override { return 0; }
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void ProjectionExtents(float* l, float* r, float* b, float* t) override;
  int CreateShadowmap() override;
  void RenderShadow(TView& viewer) override;
  void DrawBegin(TView& view) override;
  void DrawMid(TView& view) override;
  void UpdateAffectedMeshes() override {}
  virtual void SetShadowDistance(float distance, int stage);
  virtual float GetShadowDistance(int stage);
  virtual void Update(TCamera* viewer);
  TEntity* Copy(int recursive) override;
};

// Whether point lights use cube maps (cleared for good when unsupported).
int CubeShadowMaps();
void SetCubeShadowMaps(int on);

#include "engine/render/commands.h"  // CreatePointLight ... LightFalloff
