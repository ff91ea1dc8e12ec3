/*
 * Implements mesh entities, the references that share loaded meshes, loading through per-extension
 * loaders with conversion of fbx and dae sources, and the free-function mesh commands. A TMesh
 * holds reference-counted surfaces, and copies take the same surface pointers and the same
 * reference. LoadMesh resolves the path and converts it if needed. It then instances a cached
 * reference, or runs the extension's loader inside one private loading world and instances the
 * resulting master. Shape edits update surface boxes, collision trees, GPU copies and the mesh
 * boxes in that order, then put the mesh on its world's update list so lights catch up.
 */
#include "engine/assets/mesh.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "engine/assets/internal.h"
#include "engine/assets/material.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/platform/os.h"
#include "engine/core/platform/platform.h"
#include "engine/physics/collision_tree.h"
#include "engine/scene/group.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

using namespace vtassets;

namespace {

// A function-local static is built on first use, so registering from another file's start-up code
// finds the registry already constructed.
TLoaderRegistry<TMeshLoader>& Loaders() {
  static TLoaderRegistry<TMeshLoader> loaders;
  return loaders;
}

// Created by the first LoadMesh that reaches a loader and kept afterwards, so every master mesh
// lives in this one world.
TWorld* gLoadingWorld = nullptr;
// A decal takes at most this many triangles from its surface.
constexpr int kDecalTriangles = 32;
// The engine's own converters (tools/convert); a bare name is looked for
// beside the running program first, then along PATH.
std::string gFbx2Gmf = "fbx2gmf";
std::string gDae2Fbx = "dae2fbx";

}  // namespace

// ------------------------------------------------------------------- TMesh

TMesh::TMesh() {
  localAABB = new TAABB();
  SetKey("class", "Mesh");
  useSceneGraph = 1;
  // A mesh made while a world is current goes on that world's mesh list and, when the world has a
  // root group, under that group.
  if (world) {
    kindlink = world->meshes.AddFirst(this);
    if (world->root) SetGroup(world->root, 0);
  }
}

// Free clears both the reference and the surface list, so a destructor running after Free releases
// nothing a second time.
TMesh::~TMesh() {
  DropReference();
  for (TSurface* s : surfaces) s->Release();
  surfaces.clear();
}

void TMesh::DropReference() {
  // The pointer is cleared before DropUser, so calling this twice drops only one user.
  if (TMeshReference* r = std::exchange(reference, nullptr)) r->DropUser();
}

TList<TEntity>::Link TMesh::AddToGroup(TGroup* g) { return g->meshes.AddFirst(this); }

TList<TEntity>* TMesh::KindList(TWorld* w) { return w ? &w->meshes : nullptr; }

void TMesh::RemoveFromGroup() { TEntity::RemoveFromGroup(); }

void TMesh::Free() {
  // Lights must not keep drawing (or pointing at) a freed mesh.
  if (!affectedLights.empty())
    if (TRendererService* r = RendererService()) r->ForgetShadowCaster(*this);
  affectedLights.clear();
  // The slot is nulled, not erased, so the positions stored by other listed meshes stay valid; the
  // checks make sure the slot still belongs to this mesh.
  if (world && meshupdatearrayposition >= 0 && meshupdatearrayposition < int(world->meshupdatemap.size()) &&
      world->meshupdatemap[meshupdatearrayposition] == this)
    world->meshupdatemap[meshupdatearrayposition] = nullptr;
  meshupdatearrayposition = -1;
  DropReference();
  for (TSurface* s : surfaces) s->Release();
  surfaces.clear();
  TEntity::Free();
}

TSurface* TMesh::AddSurface(TMaterial* material) {
  auto* s = new TSurface;
  // The surface's first reference belongs to this mesh's list and is released in Free or the
  // destructor.
  s->AddRef();
  if (material) {
    material->AddRef();
    s->material = material;  // held, not painted
  }
  surfaces.push_back(s);
  return s;
}

TSurface* TMesh::FindSurface(TMaterial* material) const {
  // First match in drawing order; a null material finds the first surface without one.
  for (TSurface* s : surfaces)
    if (s->material == material) return s;
  return nullptr;
}

TSurface* TMesh::GetSurface(int index) const {
  // With 3 surfaces, indices 1 to 3 map to slots 0 to 2, and 0 or 4 give null.
  if (index < 1 || index > int(surfaces.size())) return nullptr;
  return surfaces[index - 1];
}

int TMesh::CountSurfaces() const { return int(surfaces.size()); }

// With no surfaces this returns 0 and leaves the stored box unchanged; otherwise the union starts
// from the first surface's box.
int TMesh::UpdateLocalAABB() {
  if (surfaces.empty()) return 0;
  if (!localAABB) localAABB = new TAABB();
  TAABB b = surfaces[0]->aabb;
  for (TSurface* s : surfaces) {
    b.x0 = std::min(b.x0, s->aabb.x0);
    b.y0 = std::min(b.y0, s->aabb.y0);
    b.z0 = std::min(b.z0, s->aabb.z0);
    b.x1 = std::max(b.x1, s->aabb.x1);
    b.y1 = std::max(b.y1, s->aabb.y1);
    b.z1 = std::max(b.z1, s->aabb.z1);
  }
  b.Update();
  *localAABB = b;
  return 1;
}

void TMesh::Lock() {
  for (TSurface* s : surfaces) s->Lock();
}

void TMesh::UpdateNormals(int byPosition) {
  for (TSurface* s : surfaces) s->UpdateNormals(byPosition);
}

void TMesh::Paint(TObject* material, int recursive) {
  // A non-material object casts to null, so the surfaces are painted with null while the entity
  // still gets the original object.
  auto* m = dynamic_cast<TMaterial*>(material);
  for (TSurface* s : surfaces) s->Paint(m);
  TEntity::Paint(material, recursive);
}

void TMesh::Add(TMesh* other) {
  // Merges this mesh's geometry into other, one destination surface per material, and creates that
  // surface when other has none for it.
  for (TSurface* s : surfaces) {
    TSurface* d = other->FindSurface(s->material);
    if (!d) d = other->AddSurface(s->material);
    s->Add(d, nullptr);
  }
}

// Edits a surface's vertices; a surface whose positions had a GPU copy gets
// a fresh one.
template <class Edit>
static void EditKeepingGPUCopy(TSurface* s, Edit edit) {
  // Only a surface that already had a GPU buffer is locked again, so an edit never uploads a
  // surface that was never uploaded.
  bool had = s->vertexarray && s->vertexarray->buffer;
  edit(s);
  if (had) s->Lock();
}

// Moves every surface's vertices, then the boxes and collision trees follow.
template <class Edit>
static void EditSurfaces(TMesh* mesh, Edit edit) {
  for (TSurface* s : mesh->surfaces)
    EditKeepingGPUCopy(s, [&](TSurface* t) {
      edit(t);
      t->UpdateAABB();
      t->UpdateCollision();
    });
  // The mesh's local box is the union of the surface boxes, so it is rebuilt only after every
  // surface has updated its own.
  mesh->UpdateLocalAABB();
  mesh->UpdateAABB();
}

void TMesh::TranslateSurfaces(const TVec3& o) {
  EditSurfaces(this, [&](TSurface* s) { s->Translate(o.x, o.y, o.z); });
}

void TMesh::RotateSurfaces(const TVec3& a) {
  EditSurfaces(this, [&](TSurface* s) { s->Rotate(a.x, a.y, a.z); });
}

void TMesh::Scalet(const float* f) {
  // No GPU check is made here because UpdateMesh locks every surface afterwards anyway.
  for (TSurface* s : surfaces) {
    s->Scale(f[0], f[1], f[2]);
    s->UpdateCollision();
  }
  UpdateMesh();
}

void TMesh::UpdateMesh() {
  // Order matters: surfaces first, then the local box they feed, then the entity box, then the GPU
  // copies, the lights and the scene node.
  for (TSurface* s : surfaces) s->Update(1);
  UpdateLocalAABB();
  UpdateAABB();
  Lock();
  RefreshAffectedLights();
  RefreshNode(1);
}

void TMesh::RefreshAffectedLights() {
  // Deleting null is a no-op when no render matrix was kept.
  delete std::exchange(lastRenderMatrix, nullptr);
  AddToUpdateList();
}

uint64_t TMesh::GeometryRevision() const {
  // Mixing the pointer and the edit count means that replacing, reordering, adding or editing a
  // surface changes the result; a null slot mixes 0.
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the surfaces and their edit counts
  auto mix = [&](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (const TSurface* s : surfaces) {
    mix(reinterpret_cast<uintptr_t>(s));
    mix(s ? s->revision : 0);
  }
  return h;
}

int TMesh::RayCast(const TVec3& p0, const TVec3& p1, void* pick, float /*radius*/, int closest) {
  // The segment is moved into local space once, and hits are found there.
  const TMat4 inverse = mat.Inverse();
  const TVec3 localStart = inverse.TimesPoint(p0);
  TVec3 localEnd = inverse.TimesPoint(p1);
  bool any = false;
  for (TSurface* s : surfaces) {
    TTreeHit hit;
    // A hit past the segment's end, with a fraction above 1, is ignored.
    if (!s || !s->RayCast(localStart, localEnd, &hit) || hit.fraction > 1.0f) continue;
    any = true;
    // Shortening the segment to the hit means later surfaces only report hits nearer the start.
    localEnd = hit.position;
    if (auto* out = static_cast<TMeshRayHit*>(pick)) {
      out->position = mat.TimesPoint(hit.position);
      // Normals go to world space by the inverse transpose, so non-uniform
      // scale keeps them perpendicular to the face.
      const TVec3& n = hit.normal;
      out->normal = TVec3{inverse.ix * n.x + inverse.iy * n.y + inverse.iz * n.z,
                          inverse.jx * n.x + inverse.jy * n.y + inverse.jz * n.z,
                          inverse.kx * n.x + inverse.ky * n.y + inverse.kz * n.z}
                        .Normalize();
      out->surface = s;
      out->triangle = hit.triangle;
    }
    // Without closest, the first surface in drawing order that is hit ends the test, even when a
    // later surface is nearer.
    if (!closest) break;
  }
  return any ? 1 : 0;
}

int TMesh::IntersectsPlane(const TPlane& plane) {
  if (surfaces.empty()) return 0;
  TPlane local = TFormPlaneMat(plane, nullptr, &mat);
  // All surfaces together: 1 or -1 only when every surface agrees.
  int first = surfaces[0]->IntersectsPlane(local);
  // For example, surfaces giving 1 and 1 return 1, 1 and -1 return 0, and a first result of 0
  // stops the loop at once.
  for (size_t k = 1; k < surfaces.size() && first != 0; ++k)
    if (surfaces[k]->IntersectsPlane(local) != first) return 0;
  return first;
}

void TMesh::DoUpdateMatrixStuff() {
  TEntity::DoUpdateMatrixStuff();
  AddToUpdateList();
}

void TMesh::AddToUpdateList() {
  if (!world) return;
  bool listed = meshupdatearrayposition >= 0 && meshupdatearrayposition < int(world->meshupdatemap.size()) &&
                world->meshupdatemap[meshupdatearrayposition] == this;
  // When the flag is set but the slot no longer holds this mesh, for instance after the list was
  // emptied, the mesh is appended again.
  if (addedToUpdateList && listed) return;
  addedToUpdateList = 1;
  // The stored position is the index of the new entry; meshupdatecount follows the list's size.
  meshupdatearrayposition = int(world->meshupdatemap.size());
  world->meshupdatemap.push_back(this);
  world->meshupdatecount = int(world->meshupdatemap.size());
}

bool TMesh::IsShadowCaster() const {
  if (!castShadows) return false;
  for (TSurface* s : surfaces)
    if (!s->material || s->material->reference->castshadows) return true;
  return false;
}

TEntity* TMesh::Copy(int recursive) {
  auto* m = new TMesh;
  CopyTo(m, recursive);
  return m;
}

void TMesh::CopyTo(TEntity* target, int recursive) {
  auto* t = dynamic_cast<TMesh*>(target);
  if (t) {
    // The target's old surfaces are released before it takes this mesh's pointers and adds one
    // reference to each.
    for (TSurface* s : t->surfaces) s->Release();
    t->surfaces = surfaces;
    for (TSurface* s : t->surfaces) s->AddRef();
    // The user is added before the target drops its own reference, so a target already holding the
    // same reference never sees its count reach zero in between.
    if (reference) reference->AddUser();
    t->DropReference();
    t->reference = reference;
    if (localAABB) {
      if (!t->localAABB) t->localAABB = new TAABB();
      *t->localAABB = *localAABB;
    }
  }
  TEntity::CopyTo(target, recursive);
  // Checked after the base copy, with the shared surfaces already in place.
  if (t && t->IsShadowCaster()) t->AddToUpdateList();
}

// ----------------------------------------------------------- TMeshReference

const TResourceKind TMeshReference::kKind = {"mesh", "mesh reference", "", true};

void TMeshReference::Free() {
  // The base leaves the cache first; exchange keeps a second Free from freeing the master again.
  TResource::Free();
  if (TMesh* master = std::exchange(mesh, nullptr)) FreeEntity(master);
}

TMesh* TMeshReference::Instance(TEntity* parent) {
  // The master carries no reference, so neither does its copy until now.
  auto* copy = static_cast<TMesh*>(mesh->Copy(1));
  copy->reference = this;
  AddUser();
  if (parent) copy->SetParent(parent, 0);
  return copy;
}

TMeshReference* TMeshReference::Find(const std::string& path) { return FindResource<TMeshReference>(path); }

int CountMeshReferences() { return CountResources(TMeshReference::kKind); }

// ------------------------------------------------------------------ loaders

void RegisterMeshLoader(const std::string& extension, TMeshLoader* loader) { Loaders().Register(extension, loader); }

TMeshLoader* FindMeshLoader(const std::string& extension) { return Loaders().Find(extension); }

TWorld* MeshLoadingWorld() { return gLoadingWorld; }

static std::string ReplaceExt(const std::string& path, const std::string& ext) { return StripExt(path) + "." + ext; }

std::string vtassets::ConvertedMeshPath(const std::string& resolved) {
  // For example, "Rock.FBX" converts and gives "Rock.gmf", a failed conversion gives "" and any
  // other extension passes through unchanged.
  std::string ext = ToLower(ExtractExt(resolved));
  if (ext == "fbx") return ConvertFBXToGMF(resolved) ? ReplaceExt(resolved, "gmf") : "";
  if (ext == "dae") return ConvertDAEToGMF(resolved) ? ReplaceExt(resolved, "gmf") : "";
  return resolved;
}

TMesh* LoadMesh(const std::string& path, TEntity* parent, int flags) {
  std::string resolved = AbstractPath(path);
  if (resolved.empty()) {
    // Bit 1 of flags silences only this path-not-found warning.
    if (!(flags & 1)) Warn("Failed to load mesh " + Quote(path) + ": Path not found.\n" + SearchReport(path));
    return nullptr;
  }
  resolved = ConvertedMeshPath(resolved);
  // A failed conversion has already warned, so it returns null without another message.
  if (resolved.empty()) return nullptr;
  // The cache is looked up under the converted path, so a converted fbx and its gmf share one
  // reference.
  if (TMeshReference* ref = TMeshReference::Find(resolved)) return ref->Instance(parent);
  TMeshLoader* loader = FindMeshLoader(ExtractExt(resolved));
  if (!loader) {
    Warn("Failed to load mesh " + Quote(resolved) + ": No loader available for extension.");
    return nullptr;
  }
  // The current world is saved so the lambda can restore it right after the loader has built its
  // master in the loading world.
  TWorld* current = CurrentWorld();
  if (!gLoadingWorld) {
    gLoadingWorld = CreateWorld();
    if (gLoadingWorld) gLoadingWorld->AddRef();
  }
  if (!gLoadingWorld) {
    Warn("Failed to load mesh " + Quote(resolved) + ": Mesh loader failed.");
    return nullptr;
  }
  SetWorld(gLoadingWorld);
  auto* ref = LoadResource<TMeshReference>(resolved, [&]() -> TMeshReference* {
    TMesh* master = loader->Load(resolved);
    SetWorld(current);
    if (!master) return nullptr;
    auto* r = new TMeshReference;
    r->mesh = master;
    r->time = FileTime(resolved);
    return r;
  });
  if (!ref) {
    Warn("Failed to load mesh " + Quote(resolved) + ": Mesh loader failed.");
    return nullptr;
  }
  return ref->Instance(parent);
}

// --------------------------------------------------------------- converters

void SetMeshConverterPrograms(const std::string& fbx2gmf, const std::string& dae2fbx) {
  gFbx2Gmf = fbx2gmf;
  gDae2Fbx = dae2fbx;
}

bool RunConverterProcess(const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string>& lines) {
  // An argument vector, no shell: a path cannot change the command.
  std::string out, err;
  // Standard output and then standard error are split, so every error line follows every output
  // line. A trailing newline adds no empty line, a blank line in the middle is kept, and "a\r\nb"
  // gives "a" and "b".
  if (!vtplatform::RunProcess(program, args, out, err)) return false;
  auto split = [&](const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t e = text.find('\n', start);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(start, e - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = e + 1;
    }
  };
  split(out);
  split(err);
  return true;
}

static bool DeleteTarget(const std::string& target) {
  // The result of remove is ignored; success means no file remains, so a missing target counts as
  // deleted.
  std::remove(target.c_str());
  if (FileType(target) == TFileType::File) {
    Warn("Failed to delete file " + Quote(target) + ".");
    return false;
  }
  return true;
}

static bool RunAndLog(const std::string& program, const std::vector<std::string>& args, const std::string& shown) {
  std::vector<std::string> lines;
  std::string path = program;
  // Only a bare name is looked for beside the program; otherwise the name is kept for the process
  // lookup.
  if (program.find('/') == std::string::npos) {
    const std::string beside = vtplatform::ProgramIn(AppDir(), program);
    if (!beside.empty()) path = beside;
  }
  if (!RunConverterProcess(path, args, lines)) {
    Warn(shown + " not found.");
    return false;
  }
  for (const std::string& l : lines) LogLine(l);
  return true;
}

int ConvertFBXToGMF(const std::string& source) {
  std::string target = ReplaceExt(source, "gmf");
  // A target whose time is equal to the source's or older is converted again.
  if (FileTime(source) < FileTime(target)) {
    LogLine("Converted GMF file is newer than source file.  No conversion will be performed.");
    return 1;
  }
  LogLine("Converting mesh " + Quote(source) + "...");
  if (!DeleteTarget(target)) return 0;
  if (!RunAndLog(gFbx2Gmf, {source}, "fbx2gmf.exe")) return 0;
  // The converter's output is only logged; success is judged by the .gmf existing afterwards.
  if (FileType(target) == TFileType::File) return 1;
  Warn("Failed to convert " + Quote(source) + ".");
  return 0;
}

int ConvertDAEToGMF(const std::string& source) {
  std::string target = ReplaceExt(source, "gmf");
  if (FileTime(source) < FileTime(target)) {
    LogLine("Converted GMF file is newer than source file.  No conversion will be performed.");
    return 1;
  }
  LogLine("Converting mesh " + Quote(source) + "...");
  // A dae source is first turned into an .fbx beside it, and that file then takes the FBX path to
  // the same .gmf.
  std::string fbx = ReplaceExt(source, "fbx");
  if (!DeleteTarget(fbx)) return 0;
  if (!RunAndLog(gDae2Fbx, {source, fbx, "0"}, "dae2fbx.exe")) return 0;
  if (FileType(fbx) == TFileType::File) return ConvertFBXToGMF(fbx);
  Warn("Failed to convert " + Quote(source) + ".");
  return 0;
}

// ----------------------------------------------------------------- commands

TMesh* CreateMesh(TEntity* parent) {
  // The mesh joins whatever world is current when it is created.
  auto* m = new TMesh;
  if (parent) m->SetParent(parent, 0);
  return m;
}

TSurface* CreateSurface(TMesh* mesh, TMaterial* material) { return mesh->AddSurface(material); }
TSurface* FindSurface(TMesh* mesh, TMaterial* material) { return mesh->FindSurface(material); }
int CountSurfaces(TMesh* mesh) { return mesh ? mesh->CountSurfaces() : 0; }
TSurface* GetSurface(TMesh* mesh, int index) { return mesh ? mesh->GetSurface(index) : nullptr; }
std::string MeshName(TMesh* mesh) { return mesh && mesh->reference ? mesh->reference->path : ""; }
void UpdateMesh(TMesh* mesh) { mesh->UpdateMesh(); }

void FlipMesh(TMesh* mesh) {
  // Flipping leaves positions unchanged, so only the GPU copies are renewed, not the boxes.
  for (TSurface* s : mesh->surfaces) {
    s->Flip();
    s->Lock();
  }
  mesh->RefreshAffectedLights();
}

void BoxMapMesh(TMesh* mesh, const TVec2* scale, const TVec3* offset) {
  for (TSurface* s : mesh->surfaces) EditKeepingGPUCopy(s, [&](TSurface* t) { t->BoxMap(scale, offset); });
  mesh->RefreshAffectedLights();  // alpha-tested shadows follow the texture coordinates
}

void AddMesh(TMesh* source, TMesh* destination) {
  // The source entity's own material decides the destination surface, so every source surface is
  // merged into that one surface whatever its own material.
  auto* m = dynamic_cast<TMaterial*>(source->material);
  TSurface* d = destination->FindSurface(m);
  if (!d) {
    // A new surface is painted instead of being given the material to hold.
    d = destination->AddSurface(nullptr);
    d->Paint(m);
  }
  for (TSurface* s : source->surfaces) s->Add(d, nullptr);
  destination->UpdateAABB();
  destination->RefreshAffectedLights();
  if (destination->world && destination->world->usescenegraph && destination->useSceneGraph)
    destination->RefreshNode(1);
}

TMesh* CreateDecal(TSurface* surface, const TVec3& p, float r) {
  if (!surface) return nullptr;
  // The box is a cube of side 2r around p.
  TAABB box;
  box.x0 = p.x - r;
  box.y0 = p.y - r;
  box.z0 = p.z - r;
  box.x1 = p.x + r;
  box.y1 = p.y + r;
  box.z1 = p.z + r;
  box.Update();
  auto* s = new TSurface;
  s->AddRef();
  // At most kDecalTriangles triangles are taken; when none are taken the surface is released and
  // no mesh is made.
  if (surface->Extract(box, s, kDecalTriangles) == 0) {
    s->Release();
    return nullptr;
  }
  auto* mesh = new TMesh;
  mesh->surfaces.push_back(s);
  TVec2 scale(2 * r, 2 * r);
  // The offset moves the box's minimum corner p - r to the origin: with p.x = 10 and r = 1 the
  // offset is -9, taking x from 9..11 to 0..2, with the box's size given as the scale.
  TVec3 offset(r - p.x, r - p.y, r - p.z);
  s->BoxMap(&scale, &offset);
  mesh->UpdateLocalAABB();
  mesh->UpdateAABB();
  return mesh;
}

void PaintEntity(TEntity* entity, TMaterial* material, int recursive) {
  if (entity) entity->Paint(material, recursive);
}
