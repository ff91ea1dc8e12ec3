#include "engine/physics/physics.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/physics/collision_tree.h"
#include "engine/physics/module.h"

namespace {

std::function<bool()> g_libraryOverride;

// Our matrices are OpenGL's column-major array; the axes may carry scale,
// which a rigid body cannot, so they are normalised.
btTransform ToBullet(const TMat4& m) {
  TMat4 n = m.Normalize();
  btTransform t;
  t.setFromOpenGLMatrix(n.Pointer());
  return t;
}

TMat4 FromBullet(const btTransform& t) {
  TMat4 m;
  t.getOpenGLMatrix(m.Pointer());
  m.iw = m.jw = m.kw = 0;
  m.tw = 1;
  return m;
}

btVector3 B(const TVec3& v) { return btVector3(v.x, v.y, v.z); }
TVec3 V(const btVector3& v) { return TVec3(v.x(), v.y(), v.z()); }

// Bullet keeps a constraint's frames in its bodies' centre-of-mass spaces.
// When a body's centre-of-mass frame moves (its mass or centre changed),
// `change` takes a frame from the old space into the new one; the frames on
// that body follow it, so that the anchors stay where they were on the shape.
void RebaseConstraint(btTypedConstraint* c, const btRigidBody* body, const btTransform& change) {
  const bool onA = &c->getRigidBodyA() == body, onB = &c->getRigidBodyB() == body;
  if (!onA && !onB) return;
  auto moved = [&](const btTransform& frame, bool on) { return on ? change * frame : frame; };
  if (auto* d = dynamic_cast<btGeneric6DofSpring2Constraint*>(c)) {
    d->setFrames(moved(d->getFrameOffsetA(), onA), moved(d->getFrameOffsetB(), onB));
  } else if (auto* d = dynamic_cast<btGeneric6DofConstraint*>(c)) {
    d->setFrames(moved(d->getFrameOffsetA(), onA), moved(d->getFrameOffsetB(), onB));
  } else if (auto* h = dynamic_cast<btHingeConstraint*>(c)) {
    h->setFrames(moved(h->getAFrame(), onA), moved(h->getBFrame(), onB));
  } else if (auto* sl = dynamic_cast<btSliderConstraint*>(c)) {
    sl->setFrames(moved(sl->getFrameOffsetA(), onA), moved(sl->getFrameOffsetB(), onB));
  } else if (auto* ct = dynamic_cast<btConeTwistConstraint*>(c)) {
    ct->setFrames(moved(ct->getAFrame(), onA), moved(ct->getBFrame(), onB));
  } else if (auto* p = dynamic_cast<btPoint2PointConstraint*>(c)) {
    if (onA) p->setPivotA(change * p->getPivotInA());
    if (onB) p->setPivotB(change * p->getPivotInB());
  }
  // Other kinds (the engine's own row joints) work from the bodies' matrices.
}

TPhysicsBody* BodyOf(const btCollisionObject* o) {
  return o ? static_cast<TPhysicsBody*>(o->getUserPointer()) : nullptr;
}

}  // namespace

bool PhysicsLibraryCheck() {
  if (g_libraryOverride) return g_libraryOverride();
  // Bullet is linked at build time; the answer is always yes here.
  return true;
}

void SetPhysicsLibraryOverride(std::function<bool()> check) { g_libraryOverride = std::move(check); }

void PhysicsModuleInit() {}

// ---------------------------------------------------------------- world

// Bullet solves both friction directions of a contact with one coefficient;
// ours has one per direction. After the contacts are set up, each friction
// row gets the coefficient of its own direction.
struct TDirectionalSolver : btSequentialImpulseConstraintSolver {
  std::unordered_map<const btManifoldPoint*, std::array<float, 2>> friction;

  // When on, what the rows were given, for whoever inspects a step.
  bool record = false;
  std::vector<TSolvedContact> solved;

  void convertContacts(btPersistentManifold** manifolds, int count, const btContactSolverInfo& info) override {
    btSequentialImpulseConstraintSolver::convertContacts(manifolds, count, info);
    if (!friction.empty()) {
      for (int i = 0; i < m_tmpSolverContactFrictionConstraintPool.size(); ++i) {
        btSolverConstraint& row = m_tmpSolverContactFrictionConstraintPool[i];
        const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[row.m_frictionIndex];
        auto it = friction.find(static_cast<const btManifoldPoint*>(contact.m_originalContactPoint));
        if (it == friction.end()) continue;
        // A contact's first friction row is direction 0, the next one direction 1.
        row.m_friction = it->second[contact.m_frictionIndex == i ? 0 : 1];
      }
    }
    if (!record) return;
    const int rows = m_tmpSolverContactFrictionConstraintPool.size();
    for (int c = 0; c < m_tmpSolverContactConstraintPool.size(); ++c) {
      const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[c];
      const auto* pt = static_cast<const btManifoldPoint*>(contact.m_originalContactPoint);
      const int f = contact.m_frictionIndex;
      if (!pt || f < 0 || f >= rows) continue;
      const btVector3 p = pt->getPositionWorldOnB();
      const float f0 = m_tmpSolverContactFrictionConstraintPool[f].m_friction;
      const bool second = f + 1 < rows && m_tmpSolverContactFrictionConstraintPool[f + 1].m_frictionIndex == c;
      solved.push_back(
          {TVec3(p.x(), p.y(), p.z()), {f0, second ? m_tmpSolverContactFrictionConstraintPool[f + 1].m_friction : f0}});
    }
  }
};

struct TPhysicsWorld::Impl {
  TPhysicsWorld* owner = nullptr;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btAxisSweep3* broadphase = nullptr;
  TDirectionalSolver solver;
  btDiscreteDynamicsWorld* world = nullptr;
  // Every body once, in the order made. While a step walks the list a
  // removed body leaves a null slot, closed up after the walk.
  std::vector<TPhysicsBody*> bodies;
  int liveBodies = 0;
  int walking = 0;
  bool holes = false;
  void AddBody(TPhysicsBody* b) {
    b->slot_ = bodies.size();
    bodies.push_back(b);
    ++liveBodies;
  }
  void RemoveBody(TPhysicsBody* b) {
    const size_t i = b->slot_;
    if (i >= bodies.size() || bodies[i] != b) return;
    --liveBodies;
    if (walking) {
      bodies[i] = nullptr;
      holes = true;
      return;
    }
    bodies[i] = bodies.back();
    bodies[i]->slot_ = i;
    bodies.pop_back();
  }
  void CloseHoles() {
    if (walking || !holes) return;
    size_t j = 0;
    for (TPhysicsBody* b : bodies)
      if (b) {
        b->slot_ = j;
        bodies[j++] = b;
      }
    bodies.resize(j);
    holes = false;
  }
  std::vector<TPhysicsBody*> Live() const {
    std::vector<TPhysicsBody*> out;
    out.reserve(size_t(liveBodies));
    for (TPhysicsBody* b : bodies)
      if (b) out.push_back(b);
    return out;
  }
  btManifoldArray manifolds;  // scratch of the near callback

  struct Material {
    float elasticity, softness, staticFriction, kineticFriction;
  };
  // A side without a material of its own takes the other side's.
  static Material MaterialOf(const TPhysicsBody* self, const TPhysicsBody* other) {
    const TPhysicsBody* from = self && self->ownMaterial ? self : (other && other->ownMaterial ? other : self);
    if (!from) return {0.4f, 0.1f, 0.9f, 0.5f};
    return {from->elasticity, from->softness, from->staticFriction, from->kineticFriction};
  }

  // What Bullet's contact point gets from a contact's material:
  // restitution, softness as the point's own error reduction and constraint
  // force mixing, and the friction of each direction (static while the
  // contact holds, kinetic while it slides).
  struct PointMaterial {
    float restitution, erp, cfm;
    std::array<float, 2> friction;
  };
  PointMaterial Resolve(const TPhysicsContact& c, float invMass) const {
    PointMaterial m;
    m.restitution = std::clamp(c.elasticity, 0.0f, 1.0f);
    const float soft = std::clamp(c.softness, 0.0f, 1.0f);
    // At softness 0.2 this is Bullet's own default error reduction; the
    // mixing is scaled by the pair's inverse mass so that a given
    // softness sinks light and heavy bodies alike.
    m.erp = 0.25f - 0.2f * soft;
    m.cfm = 0.2f * soft * invMass * stepLength;
    const bool sliding = c.slideSpeed > kStaticSlideSpeed;
    for (int d = 0; d < 2; ++d) m.friction[d] = std::max(0.0f, sliding ? c.kineticFriction[d] : c.staticFriction[d]);
    return m;
  }
  // Writes what Bullet's point holds itself; direction 1's friction, which it
  // has no field for, is returned for OverrideFriction.
  static float Write(const PointMaterial& m, btManifoldPoint& pt) {
    pt.m_combinedRestitution = m.restitution;
    pt.m_contactERP = m.erp;
    pt.m_contactCFM = m.cfm;
    pt.m_contactPointFlags |= BT_CONTACT_FLAG_HAS_CONTACT_ERP | BT_CONTACT_FLAG_HAS_CONTACT_CFM;
    pt.m_combinedFriction = m.friction[0];
    return m.friction[1];
  }
  // The solver finds a point's direction-1 friction by the point's address,
  // so it is recorded only once the manifold's points have stopped moving
  // (removing a contact moves the manifold's last point into its slot).
  // Only contacts whose directions differ need their rows adjusted.
  void OverrideFriction(btManifoldPoint& pt, float direction1) {
    if (pt.m_combinedFriction != direction1) solver.friction[&pt] = {pt.m_combinedFriction, direction1};
  }

  // Every overlapping pair passes here on every step: the pair filter first,
  // then the narrow phase, then each contact through the contact process.
  static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info) {
    Impl* self = current;
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    // A pair of sleeping bodies is not tested again (the library would not
    // touch it either): its contacts stay as they were until one wakes.
    if (!o0->isActive() && !o1->isActive()) return;
    TPhysicsBody* b0 = BodyOf(o0);
    TPhysicsBody* b1 = BodyOf(o1);
    const int verdict = self && self->owner->pairFilter_ ? self->owner->pairFilter_(b0, b1, 0) : kPairCollide;
    if (verdict == kPairReject) {
      // Vetoed: drop any contacts kept from earlier steps too.
      if (pair.m_algorithm) {
        btManifoldArray& manifolds = self->manifolds;
        manifolds.resize(0);
        pair.m_algorithm->getAllContactManifolds(manifolds);
        for (int i = 0; i < manifolds.size(); ++i) manifolds[i]->clearManifold();
      }
      return;
    }
    btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
    if (!self || !pair.m_algorithm) return;
    btManifoldArray& manifolds = self->manifolds;
    manifolds.resize(0);
    pair.m_algorithm->getAllContactManifolds(manifolds);
    const float dt = self->stepLength;
    const btRigidBody* r0 = btRigidBody::upcast(o0);
    const btRigidBody* r1 = btRigidBody::upcast(o1);
    const Material m0 = MaterialOf(b0, b1), m1 = MaterialOf(b1, b0);
    // What every contact of the pair shares.
    TPhysicsContact base;
    base.body0 = b0;
    base.body1 = b1;
    base.elasticity = m0.elasticity * m1.elasticity;
    base.softness = m0.softness * m1.softness;
    base.staticFriction[0] = m0.staticFriction;
    base.kineticFriction[0] = m0.kineticFriction;
    base.staticFriction[1] = m1.staticFriction;
    base.kineticFriction[1] = m1.kineticFriction;
    const bool process = self->owner->contactProcess_ && verdict != kPairCollideQuietly;
    // A quiet pair needs the sliding speed only to choose between two frictions.
    const bool needSlide =
        process || m0.staticFriction != m0.kineticFriction || m1.staticFriction != m1.kineticFriction;
    const float invMass = (r0 ? r0->getInvMass() : 0) + (r1 ? r1->getInvMass() : 0);
    // Without a process or a choice of friction every contact of the pair
    // gets the same material: worked out once.
    const PointMaterial shared = self->Resolve(base, invMass);
    for (int m = 0; m < manifolds.size(); ++m) {
      btPersistentManifold* man = manifolds[m];
      if (!process && !needSlide) {
        for (int i = 0; i < man->getNumContacts(); ++i) {
          btManifoldPoint& pt = man->getContactPoint(i);
          self->OverrideFriction(pt, Write(shared, pt));
        }
        continue;
      }
      // Direction 1's friction per slot, moved along with the points.
      std::array<float, MANIFOLD_CACHE_SIZE> direction1{};
      bool swapped = man->getBody0() != o0;
      for (int i = man->getNumContacts() - 1; i >= 0; --i) {
        btManifoldPoint& pt = man->getContactPoint(i);
        TPhysicsContact c = base;
        // Bullet's normal points from B towards A (on B); orient it
        // from body1 towards body0.
        btVector3 n = swapped ? -pt.m_normalWorldOnB : pt.m_normalWorldOnB;
        btVector3 v0 = r0 ? r0->getVelocityInLocalPoint(pt.getPositionWorldOnB() - r0->getCenterOfMassPosition())
                          : btVector3(0, 0, 0);
        btVector3 v1 = r1 ? r1->getVelocityInLocalPoint(pt.getPositionWorldOnB() - r1->getCenterOfMassPosition())
                          : btVector3(0, 0, 0);
        const btVector3 rel = v0 - v1;
        c.normalSpeed = -rel.dot(n);
        c.slideSpeed = (rel - n * rel.dot(n)).length();
        if (process) {
          c.normal = V(n);
          c.position = V(pt.getPositionWorldOnB());
          c.force = V(n * (dt > 0 ? pt.m_appliedImpulse / dt : 0));
          if (!self->owner->contactProcess_(c)) {
            const int last = man->getNumContacts() - 1;
            man->removeContactPoint(i);  // the last point, already seen, comes into slot i
            direction1[i] = direction1[last];
            continue;
          }
        }
        direction1[i] = Write(self->Resolve(c, invMass), pt);
      }
      for (int i = 0; i < man->getNumContacts(); ++i) self->OverrideFriction(man->getContactPoint(i), direction1[i]);
    }
  }

  static thread_local Impl* current;
  float stepLength = kPhysicsTimeStep;
  // Forces from the force callbacks do not wake a body (gravity would keep
  // every body awake); forces added between steps do.
  bool inForceCallbacks = false;
};

thread_local TPhysicsWorld::Impl* TPhysicsWorld::Impl::current = nullptr;

TPhysicsWorld* TPhysicsWorld::Create() {
  if (!PhysicsLibraryCheck()) return nullptr;
  auto* w = new TPhysicsWorld();
  w->impl_ = new Impl();
  w->impl_->owner = w;
  w->impl_->broadphase = new btAxisSweep3(B(w->min_), B(w->max_));
  w->impl_->world =
      new btDiscreteDynamicsWorld(&w->impl_->dispatcher, w->impl_->broadphase, &w->impl_->solver, &w->impl_->config);
  w->impl_->dispatcher.setNearCallback(&Impl::NearCallback);
  w->impl_->world->setGravity(btVector3(0, 0, 0));  // bodies get gravity through their force callbacks
  w->SetSolverModel(1);
  w->SetFrictionModel(0);
  return w;
}

TPhysicsWorld::~TPhysicsWorld() {
  if (!impl_) return;
  // Bodies still alive lose their native objects with the world.
  for (TPhysicsBody* b : impl_->Live()) {
    impl_->world->removeRigidBody(b->body_);
    b->world_ = nullptr;
  }
  impl_->bodies.clear();
  impl_->liveBodies = 0;
  delete impl_->world;
  delete impl_->broadphase;
  delete impl_;
  impl_ = nullptr;
}

btDiscreteDynamicsWorld* TPhysicsWorld::Native() const { return impl_->world; }

void TPhysicsWorld::SetSolverModel(int model) {
  solverModel_ = model;
  // 0 is the exact model: many iterations; higher values trade accuracy for speed.
  constexpr int kExactIterations = 40, kAdaptiveIterations = 12, kFewestIterations = 4;
  impl_->world->getSolverInfo().m_numIterations =
      model <= 0 ? kExactIterations : std::max(kFewestIterations, kAdaptiveIterations / model);
}

void TPhysicsWorld::SetFrictionModel(int model) {
  frictionModel_ = model;
  impl_->world->getSolverInfo().m_solverMode = SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_SIMD;
}

bool TPhysicsWorld::SetWorldSize(const TVec3& minCorner, const TVec3& maxCorner) {
  // The broadphase divides by the box size: an empty, inverted or
  // non-finite box would poison it, so it is refused.
  const float v[6] = {minCorner.x, minCorner.y, minCorner.z, maxCorner.x, maxCorner.y, maxCorner.z};
  for (float f : v)
    if (!std::isfinite(f)) {
      AppLog("SetWorldSize: the world size must be finite; the physics box is unchanged.", kLogWarning);
      return false;
    }
  if (!(minCorner.x < maxCorner.x && minCorner.y < maxCorner.y && minCorner.z < maxCorner.z)) {
    AppLog("SetWorldSize: the world size must be above 0 on every axis; the physics box is unchanged.", kLogWarning);
    return false;
  }
  min_ = minCorner;
  max_ = maxCorner;
  // The sweep-and-prune broadphase quantises into its box; rebuilding it
  // needs every body re-added.
  const std::vector<TPhysicsBody*> all = impl_->Live();
  for (TPhysicsBody* b : all) impl_->world->removeRigidBody(b->body_);
  auto* fresh = new btAxisSweep3(B(min_), B(max_));
  impl_->world->setBroadphase(fresh);
  delete impl_->broadphase;
  impl_->broadphase = fresh;
  for (TPhysicsBody* b : all) impl_->world->addRigidBody(b->body_);
  return true;
}

void TPhysicsWorld::SetGravity(const TVec3& g) { impl_->world->setGravity(B(g)); }

void TPhysicsWorld::Update(float timestep) {
  if (!(timestep > 0) || !std::isfinite(timestep)) return;
  Impl::current = impl_;
  impl_->stepLength = timestep;
  impl_->solver.friction.clear();
  impl_->solver.solved.clear();
  // Force callbacks before the step. Callbacks may add bodies (not called
  // before the next step) or remove them (their slot is left empty).
  auto& list = impl_->bodies;
  ++impl_->walking;
  impl_->inForceCallbacks = true;
  for (size_t i = 0, n = list.size(); i < n; ++i)
    if (TPhysicsBody* b = list[i]; b && b->mass_ > 0 && b->forceCallback && b->body_->isActive())
      b->forceCallback(b, timestep, 0);
  impl_->inForceCallbacks = false;
  // Exactly one fixed step, no internal sub-stepping or interpolation.
  impl_->world->stepSimulation(timestep, 0, timestep);
  ++steps_;
  // Bodies that moved (active ones) report their new matrix; one woken
  // since it was frozen is frozen no more.
  for (size_t i = 0, n = list.size(); i < n; ++i) {
    TPhysicsBody* b = list[i];
    if (!b || !b->body_->isActive()) continue;
    b->frozen_ = false;
    if (b->mass_ > 0 && b->transformCallback) b->transformCallback(b, b->GetMatrix(), 0);
  }
  --impl_->walking;
  impl_->CloseHoles();
  impl_->solver.friction.clear();
  Impl::current = nullptr;
}

void TPhysicsWorld::InvalidateCache() {
  for (TPhysicsBody* b : impl_->Live()) {
    impl_->world->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(b->body_->getBroadphaseHandle(),
                                                                                  &impl_->dispatcher);
    b->body_->activate(true);
  }
  impl_->solver.reset();
}

int TPhysicsWorld::BodyCount() const { return impl_->liveBodies; }

void TPhysicsWorld::RecordSolvedContacts(bool on) {
  impl_->solver.record = on;
  impl_->solver.solved.clear();
}

const std::vector<TSolvedContact>& TPhysicsWorld::SolvedContacts() const { return impl_->solver.solved; }

namespace {

struct FilteredRay : btCollisionWorld::ClosestRayResultCallback {
  FilteredRay(const btVector3& a, const btVector3& b, const std::function<bool(TPhysicsBody*)>& f)
      : ClosestRayResultCallback(a, b), accept(f) {}
  const std::function<bool(TPhysicsBody*)>& accept;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ClosestRayResultCallback::needsCollision(proxy)) return false;
    return !accept || accept(BodyOf(static_cast<btCollisionObject*>(proxy->m_clientObject)));
  }
};

struct FilteredSweep : btCollisionWorld::ClosestConvexResultCallback {
  FilteredSweep(const btVector3& a, const btVector3& b, const std::function<bool(TPhysicsBody*)>& f)
      : ClosestConvexResultCallback(a, b), accept(f) {}
  const std::function<bool(TPhysicsBody*)>& accept;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ClosestConvexResultCallback::needsCollision(proxy)) return false;
    return !accept || accept(BodyOf(static_cast<btCollisionObject*>(proxy->m_clientObject)));
  }
};

// Orientation whose local Y runs along d (the cylinder's axis).
btQuaternion AxisAlong(const btVector3& d) {
  btVector3 y(0, 1, 0);
  btVector3 n = d.normalized();
  float c = y.dot(n);
  if (c > 0.99999f) return btQuaternion::getIdentity();
  if (c < -0.99999f) return btQuaternion(btVector3(1, 0, 0), SIMD_PI);
  btVector3 axis = y.cross(n).normalized();
  return btQuaternion(axis, std::acos(std::clamp(c, -1.0f, 1.0f)));
}

TPhysicsHit MakeHit(const btCollisionObject* object, const btVector3& point, const btVector3& normal, float fraction) {
  TPhysicsHit hit;
  hit.body = BodyOf(object);
  hit.userData = hit.body ? hit.body->userData : nullptr;
  hit.position = V(point);
  hit.normal = V(normal.normalized());
  hit.fraction = fraction;
  return hit;
}

}  // namespace

bool TPhysicsWorld::RayCast(const TVec3& from, const TVec3& to, TPhysicsHit* hit,
                            const std::function<bool(TPhysicsBody*)>& accept) const {
  FilteredRay cb(B(from), B(to), accept);
  impl_->world->rayTest(B(from), B(to), cb);
  if (!cb.hasHit()) return false;
  if (hit) *hit = MakeHit(cb.m_collisionObject, cb.m_hitPointWorld, cb.m_hitNormalWorld, cb.m_closestHitFraction);
  return true;
}

bool TPhysicsWorld::SweepCylinder(const TVec3& from, const TVec3& to, float radius, TPhysicsHit* hit,
                                  const std::function<bool(TPhysicsBody*)>& accept) const {
  btVector3 a = B(from), b = B(to);
  if ((b - a).length2() == 0) return false;
  radius = std::max(radius, 1e-4f);
  btCylinderShape disc(btVector3(radius, std::max(radius * 0.01f, 1e-4f), radius));
  btQuaternion q = AxisAlong(b - a);
  btTransform t0(q, a), t1(q, b);
  FilteredSweep cb(a, b, accept);
  impl_->world->convexSweepTest(&disc, t0, t1, cb);
  if (!cb.hasHit()) return false;
  if (hit) *hit = MakeHit(cb.m_hitCollisionObject, cb.m_hitPointWorld, cb.m_hitNormalWorld, cb.m_closestHitFraction);
  return true;
}

// ---------------------------------------------------------------- shapes

namespace {
std::shared_ptr<TPhysicsShape> Wrapped(std::shared_ptr<TShape> shape) { return TPhysicsShape::Wrap(std::move(shape)); }
}  // namespace

std::shared_ptr<TPhysicsShape> TPhysicsShape::Wrap(std::shared_ptr<TShape> shape) {
  if (!shape) return nullptr;
  auto s = std::make_shared<TPhysicsShape>();
  s->shape_ = std::move(shape);
  return s;
}

btCollisionShape* TPhysicsShape::Native() const { return shape_ ? shape_->Native() : nullptr; }

std::shared_ptr<TPhysicsShape> TPhysicsShape::Box(const TVec3& size) {
  return Wrapped(TShape::CreateBox(size.x, size.y, size.z));
}
std::shared_ptr<TPhysicsShape> TPhysicsShape::Sphere(float radius) { return Wrapped(TShape::CreateSphere(radius)); }
std::shared_ptr<TPhysicsShape> TPhysicsShape::Cylinder(float radius, float height) {
  return Wrapped(TShape::CreateCylinder(radius, height));
}
std::shared_ptr<TPhysicsShape> TPhysicsShape::ConvexHull(const std::vector<TVec3>& points) {
  return Wrapped(TShape::CreateHull(points));
}
std::shared_ptr<TPhysicsShape> TPhysicsShape::Tree(std::shared_ptr<TCollisionTree> tree) {
  return Wrapped(TShape::CreateTree(std::move(tree)));
}

// ---------------------------------------------------------------- bodies

struct TPhysicsBody::MotionState : btMotionState {
  btTransform xf;
  void getWorldTransform(btTransform& t) const override { t = xf; }
  void setWorldTransform(const btTransform& t) override { xf = t; }
};

// Bullet keeps a body at its centre of mass with its principal axes as the
// local frame. `toMass` takes the shape's own space there; a shape whose
// centroid or axes differ is put into a one-part compound moved by the inverse.
struct TPhysicsBody::Frame {
  btTransform toMass = btTransform::getIdentity();
  btTransform fromMass = btTransform::getIdentity();
  std::unique_ptr<btCompoundShape> wrapper;
  btVector3 inertia{0, 0, 0};
};

TPhysicsBody* TPhysicsBody::Create(TPhysicsWorld* world, std::shared_ptr<TPhysicsShape> shape, float mass) {
  return shape ? Create(world, shape->Shape(), mass) : nullptr;
}

TPhysicsBody* TPhysicsBody::Create(TPhysicsWorld* world, std::shared_ptr<TShape> shape, float mass) {
  if (!world || !shape || !shape->Native()) return nullptr;
  auto* b = new TPhysicsBody();
  b->world_ = world;
  b->shape_ = std::move(shape);
  b->nativeOwner_ = b->shape_->NativeOwner();
  b->native_ = b->shape_->Native();
  b->motion_ = new MotionState();
  b->motion_->xf.setIdentity();
  b->frame_ = new Frame();
  btRigidBody::btRigidBodyConstructionInfo info(0, b->motion_, b->native_, btVector3(0, 0, 0));
  b->body_ = new btRigidBody(info);
  b->body_->setUserPointer(b);
  b->mass_ = std::isfinite(mass) && mass > 0 && b->shape_->Dynamic() ? mass : 0;
  b->Rebuild();
  world->impl_->world->addRigidBody(b->body_);
  world->impl_->AddBody(b);
  return b;
}

TPhysicsBody::~TPhysicsBody() {
  if (world_) {
    world_->impl_->world->removeRigidBody(body_);
    world_->impl_->RemoveBody(this);
  }
  delete body_;
  delete motion_;
  delete frame_;
}

void TPhysicsBody::Rebuild() {
  Frame& f = *frame_;
  btTransform toMass = btTransform::getIdentity();
  btVector3 inertia(0, 0, 0);
  if (mass_ > 0) {
    const TMassProperties& mp = shape_->MassProperties();
    double I[3][3];
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c) I[a][c] = mp.inertia[a][c];
    TVec3 centre = mp.centre;
    if (massCenterSet_) {
      // The tensor moves to the chosen centre (parallel axes).
      const double d[3] = {double(massCenter_.x) - mp.centre.x, double(massCenter_.y) - mp.centre.y,
                           double(massCenter_.z) - mp.centre.z};
      const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) I[a][c] += (a == c ? dd : 0) - d[a] * d[c];
      centre = massCenter_;
    }
    btMatrix3x3 basis = btMatrix3x3::getIdentity();
    double diag[3] = {I[0][0], I[1][1], I[2][2]};
    const double off = std::max({std::fabs(I[0][1]), std::fabs(I[0][2]), std::fabs(I[1][2])});
    const double big = std::max({diag[0], diag[1], diag[2]});
    if (off > 1e-7 * big) {
      btMatrix3x3 t;
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) t[a][c] = static_cast<btScalar>(I[a][c]);
      t.diagonalize(basis, btScalar(1e-9), 64);
      for (int a = 0; a < 3; ++a) diag[a] = t[a][a];
    }
    // A flat or point-like shape still needs some inertia to integrate.
    const double floor = std::max(big * 1e-6, 1e-12);
    inertia = btVector3(btScalar(mass_ * std::max(diag[0], floor)), btScalar(mass_ * std::max(diag[1], floor)),
                        btScalar(mass_ * std::max(diag[2], floor)));
    toMass.setBasis(basis);
    toMass.setOrigin(btVector3(centre.x, centre.y, centre.z));
  }
  const bool moved = toMass.getOrigin() != btVector3(0, 0, 0) || !(toMass.getBasis() == btMatrix3x3::getIdentity());
  // Keep the shape's place in the world while its frame changes.
  const btTransform placed = body_->getWorldTransform() * f.fromMass;
  const bool inWorld = world_ && body_->isInWorld();
  if (inWorld) world_->impl_->world->removeRigidBody(body_);
  const btTransform oldToMass = f.toMass;
  f.toMass = toMass;
  f.fromMass = toMass.inverse();
  btCollisionShape* use = native_;
  if (moved) {
    auto wrapper = std::make_unique<btCompoundShape>(false, 1);
    wrapper->addChildShape(f.fromMass, native_);
    use = wrapper.get();
    body_->setCollisionShape(use);
    f.wrapper = std::move(wrapper);
  } else {
    body_->setCollisionShape(use);
    f.wrapper.reset();
  }
  f.inertia = inertia;
  body_->setMassProps(mass_, inertia);
  body_->updateInertiaTensor();
  const btTransform t = placed * f.toMass;
  body_->setWorldTransform(t);
  body_->setInterpolationWorldTransform(t);
  motion_->xf = t;
  if (inWorld) world_->impl_->world->addRigidBody(body_);
  body_->activate(true);
  if (world_) {
    const btTransform change = f.fromMass * oldToMass;
    if (!(change == btTransform::getIdentity())) {
      btDiscreteDynamicsWorld* w = world_->impl_->world;
      for (int i = 0; i < w->getNumConstraints(); ++i) RebaseConstraint(w->getConstraint(i), body_, change);
    }
  }
}

void TPhysicsBody::SetMatrix(const TMat4& m) {
  btTransform t = ToBullet(m) * frame_->toMass;
  body_->setWorldTransform(t);
  body_->setInterpolationWorldTransform(t);
  motion_->xf = t;
  body_->activate(true);
  // The broadphase learns the new place now: bodies made at the origin and
  // then placed would otherwise all overlap there until the next step.
  if (world_ && body_->isInWorld()) world_->impl_->world->updateSingleAabb(body_);
}

// Most bodies have their centre of mass at the shape's origin: no frame to undo.
TMat4 TPhysicsBody::GetMatrix() const {
  const btTransform& t = body_->getWorldTransform();
  return FromBullet(frame_->wrapper ? t * frame_->fromMass : t);
}

void TPhysicsBody::SetVelocity(const TVec3& v) {
  body_->setLinearVelocity(B(v));
  body_->activate(true);
}
TVec3 TPhysicsBody::GetVelocity() const { return V(body_->getLinearVelocity()); }
void TPhysicsBody::SetOmega(const TVec3& w) {
  body_->setAngularVelocity(B(w));
  body_->activate(true);
}
TVec3 TPhysicsBody::GetOmega() const { return V(body_->getAngularVelocity()); }
TVec3 TPhysicsBody::GetVelocityAtPoint(const TVec3& p) const {
  return V(body_->getVelocityInLocalPoint(B(p) - body_->getCenterOfMassPosition()));
}

void TPhysicsBody::AddForce(const TVec3& f) {
  body_->applyCentralForce(B(f));
  WakeOutsideStep();
}
void TPhysicsBody::AddTorque(const TVec3& t) {
  body_->applyTorque(B(t));
  WakeOutsideStep();
}
void TPhysicsBody::AddForceAtPoint(const TVec3& f, const TVec3& p) {
  body_->applyForce(B(f), B(p) - body_->getCenterOfMassPosition());
  WakeOutsideStep();
}

void TPhysicsBody::WakeOutsideStep() {
  if (!world_ || !world_->impl_->inForceCallbacks) body_->activate(true);
}

void TPhysicsBody::SetMass(float mass) {
  mass_ = std::isfinite(mass) && mass > 0 && shape_->Dynamic() ? mass : 0;
  Rebuild();
}

void TPhysicsBody::SetMassCenter(const TVec3& c) {
  massCenterSet_ = true;
  massCenter_ = c;
  Rebuild();
}

TVec3 TPhysicsBody::MassCenter() const { return massCenterSet_ ? massCenter_ : shape_->MassProperties().centre; }

TVec3 TPhysicsBody::PrincipalInertia() const { return V(frame_->inertia); }

TMat4 TPhysicsBody::PrincipalAxes() const {
  btTransform t(frame_->toMass.getBasis());
  return FromBullet(t);
}

void TPhysicsBody::SetDamping(float linear, float angular) {
  body_->setDamping(std::clamp(linear, 0.0f, 1.0f), std::clamp(std::max(angular, 0.0001f), 0.0f, 1.0f));
}

void TPhysicsBody::SetAutoSleep(bool on) { body_->forceActivationState(on ? ACTIVE_TAG : DISABLE_DEACTIVATION); }

void TPhysicsBody::Freeze() {
  body_->setLinearVelocity(btVector3(0, 0, 0));
  body_->setAngularVelocity(btVector3(0, 0, 0));
  body_->forceActivationState(ISLAND_SLEEPING);
  frozen_ = true;
}

void TPhysicsBody::Unfreeze() {
  frozen_ = false;
  if (body_->getActivationState() == ISLAND_SLEEPING) body_->forceActivationState(ACTIVE_TAG);
  body_->activate(true);
}

bool TPhysicsBody::Frozen() const { return frozen_ && !body_->isActive(); }

void TPhysicsBody::SetSweptCollision(bool on) {
  swept_ = on;
  btVector3 lo, hi;
  native_->getAabb(btTransform::getIdentity(), lo, hi);
  const btVector3 ext = (hi - lo) * 0.5f;
  const float r = std::max(1e-3f, std::min({ext.x(), ext.y(), ext.z()}));
  // A body that moves more than half its thinnest extent in a step is swept.
  body_->setCcdMotionThreshold(on ? r : 0);
  body_->setCcdSweptSphereRadius(on ? r * 0.8f : 0);
}

void TPhysicsBody::Bounds(TVec3* lo, TVec3* hi) const {
  btVector3 a, b;
  body_->getAabb(a, b);
  *lo = V(a);
  *hi = V(b);
}

void TPhysicsBody::ScaleOmega(float factor) { body_->setAngularVelocity(body_->getAngularVelocity() * factor); }

TSubmerged TPhysicsBody::ApplyBuoyancy(const TPlane& plane, float fluidDensity, const TVec3& gravity,
                                       float linearViscosity, float angularViscosity) {
  if (!(mass_ > 0)) return {};
  const TSubmerged wet = shape_->Submerged(GetMatrix(), plane);
  if (!(wet.volume > 0)) return wet;
  const btVector3 com = body_->getCenterOfMassPosition();
  body_->applyForce(B(gravity * (-fluidDensity * wet.volume)), B(wet.centroid) - com);
  // Drag grows with the displaced fluid's mass, so a floating body is damped
  // alike whatever its density.
  const float displaced = fluidDensity * wet.volume;
  body_->applyCentralForce(body_->getLinearVelocity() * (-linearViscosity * displaced));
  // Angular drag through the world inertia: I w = R diag R^T w.
  const btMatrix3x3& R = body_->getWorldTransform().getBasis();
  const btVector3 local = R.transpose() * body_->getAngularVelocity();
  const btVector3 momentum = R * (local * frame_->inertia);
  body_->applyTorque(momentum * (-angularViscosity * displaced / mass_));
  body_->activate(true);
  return wet;
}
