// Instance batches: instanced drawing through a float texture on unit 10, or
// one draw per instance.
#include "engine/render/batch.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <unordered_map>

#include "engine/assets/material.h"
#include "engine/assets/shader.h"
#include "engine/assets/surface.h"
#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/internal.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/scene/group.h"
#include "engine/scene/world.h"

// ---- TBatch ------------------------------------------------------------------------

void TBatch::Clear() {
  // Resets the count and per-frame state but keeps both arrays and maxinstances, so the next frame
  // refills the storage it already has without reallocating.
  instance_count = 0;
  // The bone pointers are nulled, not erased, so an instance that gets no bones next frame reads
  // as not posed in DrawBatch instead of reusing a pointer from this frame.
  std::fill(instanceAnimMatrixArray.begin(), instanceAnimMatrixArray.end(), nullptr);
  useconditionalrender = 0;
  sortdist = 0;
}

void TBatch::AddInstance(const float* matrix, const float* boneMatrices, const TVec4* color) {
  // The first instance allocates room for maxinstances records, which is a single record while
  // maxinstances still has its starting value of 1.
  if (instanceMatrix.empty()) instanceMatrix.assign(size_t(maxinstances) * 16, 0.0f);
  // When full, capacity doubles (1, 2, 4, 8 ...); the pose array grows with it only once it
  // exists, and new pose slots start as null.
  if (instance_count >= maxinstances) {
    instanceMatrix.resize(size_t(maxinstances) * 2 * 16);
    if (!instanceAnimMatrixArray.empty()) instanceAnimMatrixArray.resize(size_t(maxinstances) * 2, nullptr);
    maxinstances *= 2;
  }
  float* slot = &instanceMatrix[size_t(instance_count) * 16];
  std::copy_n(matrix, 16, slot);
  // The colour overwrites the fourth element of each matrix row; with no colour all four become 1,
  // so the instance is drawn white and opaque.
  slot[3] = color ? color->x : 1.0f;
  slot[7] = color ? color->y : 1.0f;
  slot[11] = color ? color->z : 1.0f;
  slot[15] = color ? color->w : 1.0f;
  // The pose array is made on the first skinned instance, sized to the current capacity, so every
  // earlier instance keeps a null pose.
  if (boneMatrices) {
    if (instanceAnimMatrixArray.empty()) instanceAnimMatrixArray.assign(size_t(maxinstances), nullptr);
    instanceAnimMatrixArray[size_t(instance_count)] = boneMatrices;
  }
  ++instance_count;
}

// Copies ready-made 16-float records as they are, colour included, and sets no bone pointers; a
// count of zero or less adds nothing.
void TBatch::AddInstances(const float* records, int count) {
  if (count <= 0) return;
  if (instanceMatrix.empty()) instanceMatrix.assign(size_t(std::max(count, maxinstances)) * 16, 0.0f);
  // Capacity grows by exactly `count` here instead of doubling: with 3 held, 5 added and room for
  // 8, 3 + 5 >= 8, so room becomes 13.
  if (instance_count + count >= maxinstances) {
    maxinstances += count;
    instanceMatrix.resize(size_t(maxinstances) * 16);
    if (!instanceAnimMatrixArray.empty()) instanceAnimMatrixArray.resize(size_t(maxinstances), nullptr);
  }
  // A final size check so the copy below always has room for every incoming record, whatever the
  // capacity arithmetic above produced.
  if (instanceMatrix.size() < size_t(instance_count + count) * 16)
    instanceMatrix.resize(size_t(instance_count + count) * 16);
  std::copy_n(records, size_t(count) * 16, &instanceMatrix[size_t(instance_count) * 16]);
  instance_count += count;
}

TBatch* BatchOf(TSurface* s) {
  // Made on first request and stored on the surface, so later calls return the same batch.
  if (!s->batch) {
    TBatch* b = new TBatch;
    b->AddRef();  // the surface releases it
    s->batch = b;
  }
  return static_cast<TBatch*>(s->batch);
}

// Returns 0 for surfaces with bone indices and for materials with a draw callback, because
// DrawBatch must upload bones or run the callback once per instance; also 0 when the hardware
// lacks instancing.
int UseInstancing(TSurface* s) {
  if (s->boneindicearray) return 0;
  if (!InstancingSupported()) return 0;
  if (s->material && s->material->reference && s->material->reference->DrawCallback) return 0;
  return 1;
}

namespace {
// Smallest power of two not below v; for example 100 gives 128, and any v of 1 or less gives 1.
int NextPow2(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}
// Rounds up: 100 gives 7, 128 gives 7, 129 gives 8, 1 gives 0.
int Log2(int v) {
  int l = 0;
  while ((1 << l) < v) ++l;
  return l;
}

// Float textures 64 texels wide, one per power-of-two height.
unsigned InstanceTexture(int rows) {
  // Keyed by the exponent, so requests for 65 to 128 rows share one 64 by 128 texture; cached
  // textures are never deleted.
  static std::map<int, unsigned> cache;
  int key = Log2(rows);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  unsigned tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Allocated without data; each upload fills rows of 4 RGBA float texels, so one row holds one
  // 16-float matrix.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 64, 1 << key, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  cache[key] = tex;
  return tex;
}

// Writes `rows` matrices, one per texture row and starting at row 0, on the instance unit; row
// length is reset to 0 and unit 0 made active again so later texture calls are unaffected.
void UploadRows(unsigned tex, const float* data, int rows) {
  glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, rows, GL_RGBA, GL_FLOAT, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glActiveTexture(GL_TEXTURE0);
}

TShader* gDefaultShaders[2] = {nullptr, nullptr};  // normal, shadow

TShader* DefaultShader(int shadow) {
  // One cached shader per mode; failing to load raises a runtime error, and the reference taken
  // here is dropped in ReleaseBatchShaders.
  TShader*& s = gDefaultShaders[shadow ? 1 : 0];
  if (!s) {
    s = shadow ? LoadShader("abstract::mesh_shadow.vert", "", "", 120)
               : LoadShader("abstract::mesh.vert", "abstract::mesh.frag", "", 120);
    if (!s) RuntimeError("Failed to load shader.");
    s->AddRef();
  }
  return s;
}

// The skinning variant of a mesh shader: the same files with VT_SKINNED
// defined, made once per shader variant and kept for the program's life.
// Skinned variants by the plain shader's key; never destroyed, released at
// shutdown with the other cached shaders.
std::map<std::string, TShader*>& SkinnedVariants() {
  static auto* variants = new std::map<std::string, TShader*>;
  return *variants;
}

TShader* SkinnedVariant(TShader* shader) {
  auto& variants = SkinnedVariants();
  const std::string& key = shader->reference->name;  // vert|frag|defines|version
  auto it = variants.find(key);
  if (it != variants.end()) return it->second;
  // Splits the key at its first, second and last separators: for "m.vert|m.frag|X|120" that gives
  // vertex "m.vert", fragment "m.frag", defines "X" and version 120.
  const size_t a = key.find('|'), b = key.find('|', a + 1), c = key.rfind('|');
  TShader* v = nullptr;
  // With fewer than three separators, c is not past b and no variant is loaded.
  if (a != std::string::npos && b != std::string::npos && c > b) {
    const std::string defines = key.substr(b + 1, c - b - 1);
    v = LoadShader(key.substr(0, a), key.substr(a + 1, b - a - 1), defines + "#define VT_SKINNED\n",
                   std::atoi(key.c_str() + c + 1));
  }
  // The fallback is stored under the key too, so a variant that failed to load is not retried
  // every frame.
  if (!v) v = shader;  // drawn unskinned rather than not at all
  // The map holds this reference; when v is the plain shader itself it keeps that shader alive
  // until ReleaseBatchShaders.
  v->AddRef();
  variants[key] = v;
  return v;
}

void SetUniformF(TShader* sh, TUniform* TShaderReference::*field, float v) {
  // Silently skips a missing shader, reference or uniform, so shaders without a given uniform
  // still draw.
  if (sh && sh->reference && sh->reference->*field) (sh->reference->*field)->SetFloat(v);
}
}  // namespace

void ReleaseBatchShaders() {
  // Each slot is nulled before release, so DefaultShader loads anew if called after this.
  for (TShader*& s : gDefaultShaders)
    if (TShader* held = std::exchange(s, nullptr)) held->Release();
  for (auto& [key, s] : SkinnedVariants()) s->Release();
  SkinnedVariants().clear();
}

int InstanceTextureRows(int count, int passes) {
  // Every pass shares one texture, so with several passes it is sized for a full pass; one pass of
  // 100 instances gets 128 rows, one of 10 gets the minimum 64.
  if (passes > 1) return NextPow2(MaxBatchSize());
  return std::max(64, NextPow2(count));
}

void DrawBatch(const TView& view, TSurface* surface, int shadowmode) {
  TBatch* b = static_cast<TBatch*>(surface->batch);
  if (!b || b->instance_count == 0) return;
  const int instanced = UseInstancing(surface);
  TMaterial* material = surface->material;
  TMaterialReference* mr = material ? material->reference : nullptr;
  bool cullOff = false;
  int alphaTest = 0;
  if (mr) {
    // In shadow mode the material is not enabled; alpha testing applies only when a compiled
    // shadow shader and a first texture both exist.
    if (!shadowmode) {
      material->Enable();
    } else {
      if (!mr->castshadows) return;
      if (mr->shadowshader && mr->shadowshader->reference && mr->shadowshader->reference->compiled == 1 &&
          mr->texture[0]) {
        mr->texture[0]->Bind(0);
        alphaTest = 1;
      }
      // Culling is turned off for materials whose cullface is 0 and turned back on at the end
      // through cullOff.
      if (mr->cullface == 0) {
        glDisable(GL_CULL_FACE);
        cullOff = true;
      }
    }
  }
  TFrameStats* stats = view.stats;
  if (stats) {
    // meshesDrawn counts instances, batchesDrawn counts one per call, and batchPassesDrawn counts
    // passes below.
    stats->meshesDrawn += b->instance_count;
    stats->batchesDrawn += 1;
  }
  TShader* shader = mr ? (shadowmode ? mr->shadowshader : mr->shader) : nullptr;
  if (!shader) shader = DefaultShader(shadowmode);
  SetShader(shader);

  if (!instanced) {
    // A skinned surface draws its posed instances with the skinning variant
    // of the shader and the ones not animated yet with the plain shader.
    const bool skinned = surface->boneindicearray && surface->bonecount > 0;
    auto posed = [&](int i) {
      return size_t(i) < b->instanceAnimMatrixArray.size() && b->instanceAnimMatrixArray[size_t(i)] != nullptr;
    };
    // Skinned surfaces take two passes, unposed instances first with the plain shader and then
    // posed ones with the skinning variant; other surfaces take one pass over all instances.
    for (int pass = 0; pass < (skinned ? 2 : 1); ++pass) {
      const bool withBones = pass == 1;
      int count = 0;
      // When not skinned, !skinned is true and every instance counts; a pass with nothing to draw
      // is skipped before any state is set.
      for (int i = 0; i < b->instance_count; ++i) count += !skinned || posed(i) == withBones;
      if (count == 0) continue;
      TShader* sh = withBones ? SkinnedVariant(shader) : shader;
      SetShader(sh);
      TShaderReference* r = sh->reference;
      if (shadowmode)
        surface->ShadowBegin(alphaTest);
      else
        surface->DrawBegin();
      if (stats) stats->batchPassesDrawn += 1;
      SetUniformF(sh, &TShaderReference::uniform_instancepasssize, 0.0f);
      int boneRows = 0;
      if (withBones) {
        // The bone texture height is a power of two of at least 64, so 70 bones use 128 rows, and
        // the uniform receives that height rather than the bone count.
        boneRows = std::max(64, NextPow2(surface->bonecount));
        glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
        glBindTexture(GL_TEXTURE_2D, InstanceTexture(boneRows));
        glActiveTexture(GL_TEXTURE0);
        SetUniformF(sh, &TShaderReference::uniform_bonecount, float(boneRows));
      }
      for (int i = 0; i < b->instance_count; ++i) {
        if (skinned && posed(i) != withBones) continue;
        if (r && r->uniform_meshmatrix) r->uniform_meshmatrix->SetMat4(&b->instanceMatrix[size_t(i) * 16]);
        // All posed instances share one bone texture, so each upload overwrites the previous
        // instance's bones right before its own draw.
        if (withBones) UploadRows(InstanceTexture(boneRows), b->instanceAnimMatrixArray[size_t(i)], surface->bonecount);
        if (mr && mr->DrawCallback) mr->DrawCallback(material);
        surface->DrawMid();
      }
      if (shadowmode)
        surface->ShadowEnd();
      else
        surface->DrawEnd();
    }
  } else {
    // Indices per instance come from the element array, or from the vertex count when there is
    // none.
    const int indices = surface->indicearray ? surface->indicearray->Count() : surface->CountVertices();
    CountDrawnIndices(indices * b->instance_count);
    if (shadowmode)
      surface->ShadowBegin(alphaTest);
    else
      surface->DrawBegin();
    const int maxBatch = MaxBatchSize();
    // Rounded-up division: 250 instances with a maximum of 100 per pass give 3 passes of 100, 100
    // and 50.
    const int passes = (b->instance_count + maxBatch - 1) / maxBatch;
    if (stats) stats->batchPassesDrawn += passes;
    const int rows = InstanceTextureRows(b->instance_count, passes);
    const unsigned tex = InstanceTexture(rows);
    glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
    glBindTexture(GL_TEXTURE_2D, tex);
    glActiveTexture(GL_TEXTURE0);
    SetUniformF(shader, &TShaderReference::uniform_instancepasssize, float(rows));
    for (int p = 0; p < passes; ++p) {
      const int first = p * maxBatch;
      const int n = std::min(maxBatch, b->instance_count - first);
      // Each pass uploads its slice to row 0; the offset uniform gives the shader the index of the
      // pass's first instance.
      UploadRows(tex, &b->instanceMatrix[size_t(first) * 16], n);
      SetUniformF(shader, &TShaderReference::uniform_instanceoffset, float(first));
      if (surface->indicearray && surface->indicearray->Count() > 0) {
        TElementArray* ea = surface->indicearray.get();
        // With a buffer object the pointer is a null offset into it; otherwise it points at the
        // indices in client memory.
        const void* ptr = ea->buffer ? nullptr : ea->data.data();
        glDrawElementsInstancedARB(GLenum(ea->mode), ea->Count(), GLenum(ea->type_), ptr, n);
      } else {
        glDrawArraysInstancedARB(GLenum(surface->mode), 0, surface->CountVertices(), n);
      }
    }
    if (shadowmode)
      surface->ShadowEnd();
    else
      surface->DrawEnd();
  }
  // Undoes the state set at the start: the material in normal mode, the disabled culling in shadow
  // mode.
  if (mr) {
    if (!shadowmode)
      material->Disable();
    else if (cullOff)
      glEnable(GL_CULL_FACE);
  }
}
