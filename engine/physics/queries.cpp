/*
 * Implements the multi-hit queries on top of the world's Bullet collision world. Each query fills
 * a Bullet result callback that turns Bullet objects back into engine bodies through their user
 * pointer. SweepShape runs a convex sweep that keeps every hit up to a cap. CollideBodies runs a
 * pair contact test and turns each normal so it points towards the first body. BodiesInBox walks
 * the broadphase proxies that overlap a box. The first two queries clear their output vector on
 * entry, so callers may reuse it.
 */
#include "engine/physics/queries.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>

#include "engine/physics/physics.h"
#include "engine/physics/shape.h"

namespace {

// Component-by-component conversions between engine vectors and Bullet vectors.
btVector3 B(const TVec3& v) { return btVector3(v.x, v.y, v.z); }
TVec3 V(const btVector3& v) { return TVec3(v.x(), v.y(), v.z()); }

// Each body stores itself as its collision object's user pointer; a null object, or an object with
// no body, gives null.
TPhysicsBody* BodyOf(const btCollisionObject* o) {
  return o ? static_cast<TPhysicsBody*>(o->getUserPointer()) : nullptr;
}

// The matrix is normalized before Bullet reads it, since setFromOpenGLMatrix takes its upper 3x3
// as a pure rotation.
btTransform Rigid(const TMat4& m) {
  btTransform t;
  t.setFromOpenGLMatrix(m.Normalize().Pointer());
  return t;
}

// Sweep callback that collects hits in the order Bullet reports them, up to maxHits; accept
// filters bodies before the narrow phase is run for them.
struct AllSweepHits : btCollisionWorld::ConvexResultCallback {
  const std::function<bool(TPhysicsBody*)>& accept;
  std::vector<TSweepHit>* hits;
  int maxHits;
  AllSweepHits(const std::function<bool(TPhysicsBody*)>& a, std::vector<TSweepHit>* h, int m)
      : accept(a), hits(h), maxHits(m) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ConvexResultCallback::needsCollision(proxy)) return false;
    // Bullet's own group and mask test runs first; an object without a body is still handed to
    // accept, as null.
    return !accept || accept(BodyOf(static_cast<btCollisionObject*>(proxy->m_clientObject)));
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
    // Once the list is full, returning the current closest fraction leaves Bullet's cutoff
    // unchanged.
    if (int(hits->size()) >= maxHits) return m_closestHitFraction;
    TSweepHit h;
    h.body = BodyOf(r.m_hitCollisionObject);
    h.position = V(r.m_hitPointLocal);  // Bullet stores the world hit point here
    // A normal given in the hit object's local space is rotated into world space by that object's
    // basis; a zero normal is kept as it is rather than divided by zero.
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    if (n.length2() > 0) n.normalize();
    h.normal = V(n);
    h.fraction = r.m_hitFraction;
    hits->push_back(h);
    // Every hit is wanted, not just those nearer than the last one.
    return 1;
  }
};

// Contact test callback; first is body a's Bullet object, used to orient each normal from b
// towards a.
struct PairContacts : btCollisionWorld::ContactResultCallback {
  const btCollisionObject* first;
  std::vector<TPairContact>* out;
  int maxContacts;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper* w1, int, int) override {
    if (int(out->size()) >= maxContacts) return 0;
    // Bullet's normal points from its second object towards its first.
    btVector3 n = cp.m_normalWorldOnB;
    const btCollisionObject* o0 = w0 ? w0->getCollisionObject() : nullptr;
    // When a is Bullet's second object the normal points towards b, so it is flipped.
    if (o0 != first) n = -n;
    // A degenerate zero normal drops the contact.
    if (n.length2() == 0) return 0;
    n.normalize();
    TPairContact c;
    c.normal = V(n);
    c.position = V(o0 == first ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA());
    // getDistance is negative when the shapes overlap; a gap inside the skin threshold clamps to
    // penetration 0.
    c.penetration = std::max(btScalar(0), -cp.getDistance());
    out->push_back(c);
    return 0;
  }
};

// Broadphase visitor; proxies whose object carries no body are skipped.
struct BoxVisitor : btBroadphaseAabbCallback {
  const std::function<void(TPhysicsBody*)>& visit;
  explicit BoxVisitor(const std::function<void(TPhysicsBody*)>& v) : visit(v) {}
  bool process(const btBroadphaseProxy* proxy) override {
    if (TPhysicsBody* b = BodyOf(static_cast<const btCollisionObject*>(proxy->m_clientObject))) visit(b);
    return true;
  }
};

}  // namespace

// Only the translation changes during the sweep, by end minus the start's translation. A
// non-convex shape returns false before anything is cast, leaving hits empty.
bool SweepShape(const TPhysicsWorld& world, const TShape& shape, const TMat4& start, const TVec3& end, int maxHits,
                std::vector<TSweepHit>* hits, const std::function<bool(TPhysicsBody*)>& accept) {
  hits->clear();
  btCollisionShape* native = shape.Native();
  btTransform from = Rigid(start);
  // A shape moved inside its own space is a one-part compound: cast the part.
  if (native && !native->isConvex() && native->isCompound()) {
    auto* compound = static_cast<btCompoundShape*>(native);
    // A compound of several parts cannot be cast as one convex shape.
    if (compound->getNumChildShapes() != 1) return false;
    // The part's transform is folded into the start, so the part is cast from where it sits in the
    // compound.
    from = from * compound->getChildTransform(0);
    native = compound->getChildShape(0);
  }
  if (!native || !native->isConvex()) return false;
  btTransform to = from;
  // The translation is added to the part's own origin, so its offset is kept. Example: start at
  // (0,0,0) and end (5,0,0) move the part 5 along X from wherever its offset put it.
  to.setOrigin(from.getOrigin() + (B(end) - B(start.Translation())));
  AllSweepHits cb(accept, hits, maxHits);
  world.Native()->convexSweepTest(static_cast<btConvexShape*>(native), from, to, cb, 0);
  return true;
}

// Null bodies, or a body paired with itself, return 0 with an empty list.
int CollideBodies(const TPhysicsWorld& world, TPhysicsBody* a, TPhysicsBody* b, int maxContacts, float skin,
                  std::vector<TPairContact>* contacts) {
  contacts->clear();
  if (!a || !b || a == b) return 0;
  PairContacts cb;
  cb.first = a->Native();
  cb.out = contacts;
  cb.maxContacts = maxContacts;
  // A negative skin counts as 0, so only touching or overlapping points are reported.
  cb.m_closestDistanceThreshold = std::max(0.0f, skin);
  world.Native()->contactPairTest(a->Native(), b->Native(), cb);
  return int(contacts->size());
}

// Tests against broadphase boxes only: a body is visited when its box overlaps, even if its shape
// does not.
void BodiesInBox(const TPhysicsWorld& world, const TVec3& lo, const TVec3& hi,
                 const std::function<void(TPhysicsBody*)>& visit) {
  BoxVisitor cb(visit);
  world.Native()->getBroadphase()->aabbTest(B(lo), B(hi), cb);
}
