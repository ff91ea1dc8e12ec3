/*
 * Builds a fixed-depth tree of square cells over the XZ plane, where each inner node is split into
 * four children down to leaves, and keeps per-layer instance matrices (16 floats each) and their
 * model-box centres (3 floats each) in the leaves. Each node's box spans its square in x and z.
 * Its y range starts open and is narrowed to the instances below it. An instance added through
 * TQuadTree::AddInstance goes to the leaf under its translation and widens the y range and clears
 * the empty flag of that leaf and every ancestor. Deletions recompute the leaf's range and then
 * re-derive emptiness upward. Draw walks from the root, culling by view range, shadow range and
 * camera frustum, and passes each surviving leaf to a callback.
 */
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/scene/entity.h"
#include "engine/scene/group.h"

namespace {
constexpr float kBig = 8388610.0f;
}

TQuadTreeNode::~TQuadTreeNode() {
  for (TQuadTreeNode* n : subnode) delete n;
}

// Each child covers one quarter of this square: its centre is offset by a quarter of the width and
// depth, and its half extent is a quarter. For example, a parent spanning x -100..100 gives child
// 0 the range -100..0. Children become inner nodes while levels > 0, so levels 1 yields 16 leaves.
void TQuadTreeNode::Populate(int levels, TQuadTree* t) {
  const float w = aabb.w, d = aabb.d;
  const float offs[4][2] = {{-w / 4, -d / 4}, {w / 4, -d / 4}, {-w / 4, d / 4}, {w / 4, d / 4}};
  for (int i = 0; i < 4; ++i) {
    TQuadTreeNode* child = levels > 0 ? new TQuadTreeNode() : new TQuadTreeLeaf();
    child->tree = t;
    child->parent = this;
    const float cx = aabb.cx + offs[i][0], cz = aabb.cz + offs[i][1];
    child->aabb.x0 = cx - w / 4;
    child->aabb.x1 = cx + w / 4;
    child->aabb.z0 = cz - d / 4;
    child->aabb.z1 = cz + d / 4;
    child->aabb.y0 = -kBig;
    child->aabb.y1 = kBig;
    child->aabb.Update();
    subnode[i] = child;
    if (levels > 0) child->Populate(levels - 1, t);
  }
}

// Bounds are inclusive, so a point on a shared edge goes to the first matching child in subnode
// order. A point outside the root square gives null.
TQuadTreeNode* TQuadTreeNode::FindNode(float x, float z) {
  // Written so that a NaN coordinate lies in no square.
  if (!(x >= aabb.x0 && x <= aabb.x1 && z >= aabb.z0 && z <= aabb.z1)) return nullptr;
  if (IsLeaf()) return this;
  for (TQuadTreeNode* n : subnode)
    if (n)
      if (TQuadTreeNode* hit = n->FindNode(x, z)) return hit;
  return nullptr;
}

// A leaf is empty when no layer has a positive count. An inner node is empty when every non-null
// child is. The recursion climbs to the root because a change below can flip any ancestor.
void TQuadTreeNode::RecomputeEmpty() {
  if (IsLeaf()) {
    int any = 0;
    for (int c : instance_count) any |= c > 0;
    empty = !any;
  } else {
    int allEmpty = 1;
    for (TQuadTreeNode* n : subnode)
      if (n && !n->empty) allEmpty = 0;
    empty = allEmpty;
  }
  if (parent) parent->RecomputeEmpty();
}

void TQuadTreeNode::GrowY(float y0, float y1) {
  aabb.y0 = std::min(aabb.y0, y0);
  aabb.y1 = std::max(aabb.y1, y1);
  aabb.Update();
}

// Rebuilds the leaf's y range from the remaining instances: ty (element 13) plus the model box's y
// extent scaled by the length of elements 4..6. For example, scale 2, ty 10 and box y -1..3 give
// 8..16.
void TQuadTreeLeaf::RefreshRange() {
  hasY = false;
  aabb.y0 = -kBig;  // an empty leaf never culls vertically
  aabb.y1 = kBig;
  for (int layer = 0; layer < kTreeLayers; ++layer) {
    const TTreeLayerInfo& info = tree->layers[layer];
    const TAABB mb = info.hasModel ? info.modelBox : TAABB();
    const auto& inst = instances[layer];
    // Stepping 16 floats at a time, the i + 15 bound skips any incomplete tail.
    for (size_t i = 0; i + 15 < inst.size(); i += 16) {
      const float s = std::sqrt(inst[i + 4] * inst[i + 4] + inst[i + 5] * inst[i + 5] + inst[i + 6] * inst[i + 6]);
      const float y0 = inst[i + 13] + s * mb.y0, y1 = inst[i + 13] + s * mb.y1;
      aabb.y0 = hasY ? std::min(aabb.y0, y0) : y0;
      aabb.y1 = hasY ? std::max(aabb.y1, y1) : y1;
      hasY = true;
    }
  }
  aabb.Update();
}

void TQuadTreeLeaf::FreeBillboards(int layer) {
  if (layer >= 0 && layer < kTreeLayers) billboardsurface[layer].reset();
}

// Rejects an out-of-range layer or a non-finite matrix. When minDistance > 0, it also rejects a
// point lying strictly closer in XZ than minDistance to any instance of the same layer. For
// example, with minDistance 2, an existing instance at (0,0) and a new one at (1,1) give 2 < 4, so
// the new one is refused.
bool TQuadTreeLeaf::AddInstance(const TMat4& m, int layer, float minDistance) {
  if (layer < 0 || layer >= kTreeLayers) return false;
  const float* e = m.Pointer();
  if (!std::all_of(e, e + 16, [](float v) { return std::isfinite(v); })) return false;  // would poison the leaf's box
  auto& inst = instances[layer];
  if (minDistance > 0) {
    const float md2 = minDistance * minDistance;
    for (size_t i = 0; i + 15 < inst.size(); i += 16) {
      const float dx = inst[i + 12] - m.tx, dz = inst[i + 14] - m.tz;
      if (dx * dx + dz * dz < md2) return false;
    }
  }
  const float* f = m.Pointer();
  const size_t base = inst.size();
  inst.insert(inst.end(), f, f + 16);
  // The stored copy has elements 3, 7, 11 and 15 overwritten with 1.
  inst[base + 3] = inst[base + 7] = inst[base + 11] = inst[base + 15] = 1;

  const TTreeLayerInfo& info = tree->layers[layer];
  const TAABB mb = info.hasModel ? info.modelBox : TAABB();
  const float s = m.J().Length();
  const float y0 = m.ty + s * mb.y0, y1 = m.ty + s * mb.y1;
  // The leaf's first instance replaces the open range; later ones only widen it.
  if (!hasY) {
    aabb.y0 = y0;
    aabb.y1 = y1;
    hasY = true;
    aabb.Update();
  } else {
    GrowY(y0, y1);
  }
  empty = 0;
  // Every ancestor must cover this leaf's range, or Draw would cull it before reaching the leaf.
  for (TQuadTreeNode* n = parent; n; n = n->parent) {
    if (n->empty) {
      // The first instance below a node replaces its open vertical range.
      n->aabb.y0 = aabb.y0;
      n->aabb.y1 = aabb.y1;
      n->aabb.Update();
    } else {
      n->GrowY(aabb.y0, aabb.y1);
    }
    n->empty = 0;
  }
  // The model box centre is carried through the matrix and kept parallel to `instances`, three
  // floats per instance.
  TVec3 centre = m.TimesPoint(mb.Center());
  instancecenters[layer].insert(instancecenters[layer].end(), {centre.x, centre.y, centre.z});
  ++instance_count[layer];
  // Cached billboards of the layer no longer match its instances.
  FreeBillboards(layer);
  return true;
}

// `index` counts instances, not floats. Later instances of the layer shift down by one index.
void TQuadTreeLeaf::DeleteInstance(int index, int layer) {
  if (layer < 0 || layer >= kTreeLayers || index < 0 || index >= instance_count[layer]) return;
  instances[layer].erase(instances[layer].begin() + index * 16, instances[layer].begin() + index * 16 + 16);
  instancecenters[layer].erase(instancecenters[layer].begin() + index * 3,
                               instancecenters[layer].begin() + index * 3 + 3);
  --instance_count[layer];
  FreeBillboards(layer);
  RefreshRange();
  RecomputeEmpty();
}

void TQuadTreeLeaf::DeleteInstances(int layer) {
  if (layer < 0 || layer >= kTreeLayers) return;
  instances[layer].clear();
  instancecenters[layer].clear();
  instance_count[layer] = 0;
  FreeBillboards(layer);
  RefreshRange();
  RecomputeEmpty();
}

// The root square is centred on the origin with side `size`. A negative level count is clamped to
// 0.
TQuadTree* TQuadTree::Create(int levels, float size) {
  auto* t = new TQuadTree();
  t->root = new TQuadTreeNode();
  t->root->tree = t;
  t->root->aabb.x0 = t->root->aabb.z0 = -size / 2;
  t->root->aabb.x1 = t->root->aabb.z1 = size / 2;
  t->root->aabb.y0 = -kBig;
  t->root->aabb.y1 = kBig;
  t->root->aabb.Update();
  t->root->Populate(levels < 0 ? 0 : levels, t);
  return t;
}

TQuadTree::~TQuadTree() {
  for (auto& l : layers)
    if (l.model) l.model->Free();
  // The node destructor deletes children recursively, so this frees the whole tree.
  delete root;
}

TQuadTreeLeaf* TQuadTree::FindLeaf(float x, float z) const {
  // FindNode returns only leaves or null, hence the cast.
  return static_cast<TQuadTreeLeaf*>(root ? root->FindNode(x, z) : nullptr);
}

bool TQuadTree::AddInstance(const TMat4& m, int layer, float minDistance) {
  TQuadTreeLeaf* leaf = FindLeaf(m.tx, m.tz);
  return leaf && leaf->AddInstance(m, layer, minDistance);
}

// This is an iterative depth-first walk. Pushing children 3..0 pops them in order 0..3, so leaves
// come out in subnode order.
std::vector<TQuadTreeLeaf*> TQuadTree::Leaves() const {
  std::vector<TQuadTreeLeaf*> out;
  std::vector<TQuadTreeNode*> stack{root};
  while (!stack.empty()) {
    TQuadTreeNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->IsLeaf())
      out.push_back(static_cast<TQuadTreeLeaf*>(n));
    else
      for (int i = 3; i >= 0; --i) stack.push_back(n->subnode[i]);
  }
  return out;
}

void TQuadTree::DeleteLayer(int layer) {
  if (layer < 0 || layer >= kTreeLayers) return;
  if (layers[layer].model) layers[layer].model->Free();
  layers[layer] = TTreeLayerInfo();
  for (TQuadTreeLeaf* l : Leaves()) l->DeleteInstances(layer);
}

// Removes a layer by moving each higher layer down one slot in every leaf; the last slot is left
// empty.
void TQuadTree::ShiftLayersLeft(int layer) {
  if (layer < 0 || layer >= kTreeLayers) return;
  for (TQuadTreeLeaf* l : Leaves()) {
    for (int i = layer; i < kTreeLayers - 1; ++i) {
      l->instances[i] = std::move(l->instances[i + 1]);
      l->instancecenters[i] = std::move(l->instancecenters[i + 1]);
      l->instance_count[i] = l->instance_count[i + 1];
      l->billboardsurface[i] = std::move(l->billboardsurface[i + 1]);
    }
    l->billboardsurface[kTreeLayers - 1].reset();
    l->instances[kTreeLayers - 1].clear();
    l->instancecenters[kTreeLayers - 1].clear();
    l->instance_count[kTreeLayers - 1] = 0;
    l->RecomputeEmpty();
  }
}

// Scales the x and z bounds of every node about the origin. The y ranges and stored instances are
// left as they are.
void TQuadTree::Scale(float factor) {
  std::vector<TQuadTreeNode*> stack{root};
  while (!stack.empty()) {
    TQuadTreeNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    n->aabb.x0 *= factor;
    n->aabb.x1 *= factor;
    n->aabb.z0 *= factor;
    n->aabb.z1 *= factor;
    n->aabb.Update();
    for (TQuadTreeNode* s : n->subnode) stack.push_back(s);
  }
}

// Snaps each instance's translation y (element 13) to the terrain height at its x and z (elements
// 12, 14) and moves its centre's y by the same amount. Layers without a model are skipped
// entirely.
void TQuadTree::UpdateInstanceHeights(TEntity* terrain) {
  if (!terrain) return;
  for (TQuadTreeLeaf* leaf : Leaves()) {
    // The inverted start lets the first instance's min and max take its own values.
    leaf->aabb.y0 = kBig;
    leaf->aabb.y1 = -kBig;
    leaf->hasY = false;
    for (int layer = 0; layer < kTreeLayers; ++layer) {
      if (!layers[layer].hasModel) continue;
      if (leaf->instance_count[layer] > 0) leaf->FreeBillboards(layer);  // its quads sit at the old heights
      const TAABB& mb = layers[layer].modelBox;
      auto& inst = leaf->instances[layer];
      auto& centres = leaf->instancecenters[layer];
      for (int i = 0; i < leaf->instance_count[layer]; ++i) {
        float* m = &inst[size_t(i) * 16];
        const float y = terrain->TerrainHeight(m[12], m[14]);
        centres[size_t(i) * 3 + 1] += y - m[13];
        m[13] = y;
        leaf->aabb.y0 = std::min(leaf->aabb.y0, y + mb.y0);
        leaf->aabb.y1 = std::max(leaf->aabb.y1, y + mb.y1);
        leaf->hasY = true;
      }
    }
    // A leaf with no counted instances gets the open range back.
    if (!leaf->hasY) {
      leaf->aabb.y0 = -kBig;
      leaf->aabb.y1 = kBig;
    }
    leaf->aabb.Update();
  }
  // Inner nodes take the range of their non-empty children again, bottom-up.
  std::function<void(TQuadTreeNode*)> refit = [&](TQuadTreeNode* n) {
    if (!n || n->IsLeaf()) return;
    bool any = false;
    float y0 = kBig, y1 = -kBig;
    for (TQuadTreeNode* c : n->subnode) {
      refit(c);
      if (c && !c->empty) {
        any = true;
        y0 = std::min(y0, c->aabb.y0);
        y1 = std::max(y1, c->aabb.y1);
      }
    }
    if (any) {
      n->aabb.y0 = y0;
      n->aabb.y1 = y1;
      n->aabb.Update();
    }
  };
  refit(root);
}

void TQuadTree::Draw(TVisibilityTester* camera, const TVec3& cameraPosition, void (*drawLeaf)(TQuadTreeLeaf*, void*),
                     void* data, float shadowRange) {
  for (const TTreeLayerInfo& l : layers) {
    if (!l.hasModel) continue;
    // These maxima only ever grow across calls.
    maxaabbextent = std::max({maxaabbextent, l.modelBox.w, l.modelBox.h, l.modelBox.d});
    maxviewrange = std::max(maxviewrange, l.viewRange);
  }
  std::function<void(TQuadTreeNode*, bool)> walk = [&](TQuadTreeNode* n, bool frustumTest) {
    if (!n || n->empty) return;
    const float dist = cameraPosition.DistanceTo(n->aabb.Center());
    // Skips a node whose bounding sphere lies entirely beyond the view range. For example,
    // distance 120 and radius 30 against range 80 give 90 > 80, so it is skipped.
    if (dist - n->aabb.radius > maxviewrange) return;
    // Growing the box by the largest model extent keeps instances whose models reach past their
    // cell from being culled.
    const TAABB adjusted = n->aabb.Grown(maxaabbextent);
    if (shadowRange > 0 && dist - adjusted.radius > shadowRange) return;
    if (frustumTest) {
      if (camera->CullsGroup(adjusted)) return;
      // Once all 8 corners are inside, the children lie inside too, so they skip the frustum test.
      if (camera->CountAABBPointsInFrustum(adjusted) == 8) frustumTest = false;
    }
    if (n->IsLeaf()) {
      drawLeaf(static_cast<TQuadTreeLeaf*>(n), data);
      return;
    }
    for (TQuadTreeNode* c : n->subnode) walk(c, frustumTest);
  };
  walk(root, true);
}
