#include "engine/physics/physics.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>

#include <algorithm>
#include <cmath>
#include <set>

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

struct TPhysicsWorld::Impl {
    TPhysicsWorld* owner = nullptr;
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btAxisSweep3* broadphase = nullptr;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld* world = nullptr;
    std::set<TPhysicsBody*> bodies;

    // Every overlapping pair passes here on every step: the pair filter first,
    // then the narrow phase, then each new contact through the contact process.
    static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                             const btDispatcherInfo& info) {
        Impl* self = current;
        auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
        auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
        TPhysicsBody* b0 = BodyOf(o0);
        TPhysicsBody* b1 = BodyOf(o1);
        if (self && self->owner->pairFilter_ && !self->owner->pairFilter_(b0, b1, 0)) {
            // Vetoed: drop any contacts kept from earlier steps too.
            if (pair.m_algorithm) {
                btManifoldArray manifolds;
                pair.m_algorithm->getAllContactManifolds(manifolds);
                for (int i = 0; i < manifolds.size(); ++i) manifolds[i]->clearManifold();
            }
            return;
        }
        btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
        if (!self || !self->owner->contactProcess_ || !pair.m_algorithm) return;
        btManifoldArray manifolds;
        pair.m_algorithm->getAllContactManifolds(manifolds);
        const float dt = self->stepLength;
        for (int m = 0; m < manifolds.size(); ++m) {
            btPersistentManifold* man = manifolds[m];
            bool swapped = man->getBody0() != o0;
            for (int i = man->getNumContacts() - 1; i >= 0; --i) {
                btManifoldPoint& pt = man->getContactPoint(i);
                TPhysicsContact c;
                c.body0 = b0;
                c.body1 = b1;
                c.thread = 0;
                // Bullet's normal points from B towards A (on B); orient it
                // from body1 towards body0.
                btVector3 n = swapped ? -pt.m_normalWorldOnB : pt.m_normalWorldOnB;
                c.normal = V(n);
                c.position = V(pt.getPositionWorldOnB());
                const btRigidBody* r0 = btRigidBody::upcast(o0);
                const btRigidBody* r1 = btRigidBody::upcast(o1);
                btVector3 v0 = r0 ? r0->getVelocityInLocalPoint(pt.getPositionWorldOnB() - r0->getCenterOfMassPosition())
                                  : btVector3(0, 0, 0);
                btVector3 v1 = r1 ? r1->getVelocityInLocalPoint(pt.getPositionWorldOnB() - r1->getCenterOfMassPosition())
                                  : btVector3(0, 0, 0);
                c.normalSpeed = -(v0 - v1).dot(n);
                c.force = V(n * (dt > 0 ? pt.m_appliedImpulse / dt : 0));
                c.elasticity = (b0 ? b0->elasticity : 0.4f) * (b1 ? b1->elasticity : 0.4f);
                c.softness = (b0 ? b0->softness : 0.1f) * (b1 ? b1->softness : 0.1f);
                c.staticFriction[0] = b0 ? b0->staticFriction : (b1 ? b1->staticFriction : 0.9f);
                c.kineticFriction[0] = b0 ? b0->kineticFriction : (b1 ? b1->kineticFriction : 0.5f);
                c.staticFriction[1] = b1 ? b1->staticFriction : c.staticFriction[0];
                c.kineticFriction[1] = b1 ? b1->kineticFriction : c.kineticFriction[0];
                if (!self->owner->contactProcess_(c)) {
                    man->removeContactPoint(i);
                    continue;
                }
                pt.m_combinedRestitution = c.elasticity;
                pt.m_combinedFriction = 0.5f * (c.kineticFriction[0] + c.kineticFriction[1]);
            }
        }
    }

    static thread_local Impl* current;
    float stepLength = kPhysicsTimeStep;
};

thread_local TPhysicsWorld::Impl* TPhysicsWorld::Impl::current = nullptr;

TPhysicsWorld* TPhysicsWorld::Create() {
    if (!PhysicsLibraryCheck()) return nullptr;
    auto* w = new TPhysicsWorld();
    w->impl_ = new Impl();
    w->impl_->owner = w;
    w->impl_->broadphase = new btAxisSweep3(B(w->min_), B(w->max_));
    w->impl_->world = new btDiscreteDynamicsWorld(&w->impl_->dispatcher, w->impl_->broadphase, &w->impl_->solver,
                                                  &w->impl_->config);
    w->impl_->dispatcher.setNearCallback(&Impl::NearCallback);
    w->impl_->world->setGravity(btVector3(0, 0, 0));  // bodies get gravity through their force callbacks
    w->SetSolverModel(1);
    return w;
}

TPhysicsWorld::~TPhysicsWorld() {
    if (!impl_) return;
    // Bodies still alive lose their native objects with the world.
    std::vector<TPhysicsBody*> left(impl_->bodies.begin(), impl_->bodies.end());
    for (TPhysicsBody* b : left) {
        impl_->world->removeRigidBody(b->body_);
        b->world_ = nullptr;
    }
    impl_->bodies.clear();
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
    impl_->world->getSolverInfo().m_solverMode =
        model == 0 ? (SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_SIMD) : SOLVER_SIMD;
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
        AppLog("SetWorldSize: the world size must be above 0 on every axis; the physics box is unchanged.",
               kLogWarning);
        return false;
    }
    min_ = minCorner;
    max_ = maxCorner;
    // The sweep-and-prune broadphase quantises into its box; rebuilding it
    // needs every body re-added.
    std::vector<TPhysicsBody*> all(impl_->bodies.begin(), impl_->bodies.end());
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
    // Force callbacks before the step.
    // Callbacks may add or remove bodies: walk a copy.
    const std::vector<TPhysicsBody*> bodies(impl_->bodies.begin(), impl_->bodies.end());
    for (TPhysicsBody* b : bodies)
        if (impl_->bodies.count(b) && b->forceCallback && b->mass_ > 0) b->forceCallback(b, timestep, 0);
    // Exactly one fixed step, no internal sub-stepping or interpolation.
    impl_->world->stepSimulation(timestep, 0, timestep);
    ++steps_;
    // Bodies that moved (active ones) report their new matrix.
    for (TPhysicsBody* b : std::vector<TPhysicsBody*>(impl_->bodies.begin(), impl_->bodies.end())) {
        if (impl_->bodies.count(b) && b->mass_ > 0 && b->body_->isActive() && b->transformCallback)
            b->transformCallback(b, FromBullet(b->body_->getWorldTransform()), 0);
    }
    Impl::current = nullptr;
}

void TPhysicsWorld::InvalidateCache() {
    for (TPhysicsBody* b : impl_->bodies) {
        impl_->world->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(b->body_->getBroadphaseHandle(),
                                                                                      &impl_->dispatcher);
        b->body_->activate(true);
    }
    impl_->solver.reset();
}

int TPhysicsWorld::BodyCount() const { return static_cast<int>(impl_->bodies.size()); }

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

TPhysicsHit MakeHit(const btCollisionObject* object, const btVector3& point, const btVector3& normal,
                    float fraction) {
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
    if (hit)
        *hit = MakeHit(cb.m_hitCollisionObject, cb.m_hitPointWorld, cb.m_hitNormalWorld, cb.m_closestHitFraction);
    return true;
}

// ---------------------------------------------------------------- shapes

TPhysicsShape::~TPhysicsShape() {
    for (btCollisionShape* s : owned_) delete s;
}

std::shared_ptr<TPhysicsShape> TPhysicsShape::Box(const TVec3& size) {
    std::shared_ptr<TPhysicsShape> s(new TPhysicsShape());
    s->shape_ = new btBoxShape(btVector3(size.x, size.y, size.z) * 0.5f);
    s->owned_.push_back(s->shape_);
    return s;
}

std::shared_ptr<TPhysicsShape> TPhysicsShape::Sphere(float radius) {
    std::shared_ptr<TPhysicsShape> s(new TPhysicsShape());
    s->shape_ = new btSphereShape(radius);
    s->owned_.push_back(s->shape_);
    return s;
}

std::shared_ptr<TPhysicsShape> TPhysicsShape::Cylinder(float radius, float height) {
    std::shared_ptr<TPhysicsShape> s(new TPhysicsShape());
    s->shape_ = new btCylinderShape(btVector3(radius, height * 0.5f, radius));
    s->owned_.push_back(s->shape_);
    return s;
}

std::shared_ptr<TPhysicsShape> TPhysicsShape::ConvexHull(const std::vector<TVec3>& points) {
    std::shared_ptr<TPhysicsShape> s(new TPhysicsShape());
    auto* hull = new btConvexHullShape();
    for (const TVec3& p : points) hull->addPoint(B(p), false);
    hull->recalcLocalAabb();
    s->shape_ = hull;
    s->owned_.push_back(hull);
    return s;
}

std::shared_ptr<TPhysicsShape> TPhysicsShape::Tree(std::shared_ptr<TCollisionTree> tree) {
    if (!tree || !tree->Shape()) return nullptr;
    std::shared_ptr<TPhysicsShape> s(new TPhysicsShape());
    s->tree_ = tree;
    s->shape_ = tree->Shape();  // owned by the tree
    return s;
}

// ---------------------------------------------------------------- bodies

struct TPhysicsBody::MotionState : btMotionState {
    btTransform xf;
    void getWorldTransform(btTransform& t) const override { t = xf; }
    void setWorldTransform(const btTransform& t) override { xf = t; }
};

TPhysicsBody* TPhysicsBody::Create(TPhysicsWorld* world, std::shared_ptr<TPhysicsShape> shape, float mass) {
    if (!world || !shape || !shape->Native()) return nullptr;
    auto* b = new TPhysicsBody();
    b->world_ = world;
    b->shape_ = std::move(shape);
    b->mass_ = mass > 0 ? mass : 0;
    b->motion_ = new MotionState();
    b->motion_->xf.setIdentity();
    btVector3 inertia(0, 0, 0);
    // Triangle meshes can only be static.
    if (b->shape_->Native()->isConcave()) b->mass_ = 0;
    if (b->mass_ > 0) b->shape_->Native()->calculateLocalInertia(b->mass_, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(b->mass_, b->motion_, b->shape_->Native(), inertia);
    b->body_ = new btRigidBody(info);
    b->body_->setUserPointer(b);
    world->impl_->world->addRigidBody(b->body_);
    world->impl_->bodies.insert(b);
    return b;
}

TPhysicsBody::~TPhysicsBody() {
    if (world_) {
        world_->impl_->world->removeRigidBody(body_);
        world_->impl_->bodies.erase(this);
    }
    delete body_;
    delete motion_;
}

void TPhysicsBody::SetMatrix(const TMat4& m) {
    btTransform t = ToBullet(m);
    body_->setWorldTransform(t);
    motion_->xf = t;
    body_->activate(true);
}

TMat4 TPhysicsBody::GetMatrix() const { return FromBullet(body_->getWorldTransform()); }

void TPhysicsBody::SetVelocity(const TVec3& v) {
    body_->setLinearVelocity(B(v));
    body_->activate(true);
}
TVec3 TPhysicsBody::GetVelocity() const { return V(body_->getLinearVelocity()); }
TVec3 TPhysicsBody::GetOmega() const { return V(body_->getAngularVelocity()); }
void TPhysicsBody::AddForce(const TVec3& f) {
    body_->applyCentralForce(B(f));
    body_->activate(true);
}

void TPhysicsBody::SetMass(float mass) {
    if (shape_->Native()->isConcave()) mass = 0;
    mass_ = mass > 0 ? mass : 0;
    btVector3 inertia(0, 0, 0);
    if (mass_ > 0) shape_->Native()->calculateLocalInertia(mass_, inertia);
    if (world_) world_->impl_->world->removeRigidBody(body_);
    body_->setMassProps(mass_, inertia);
    body_->updateInertiaTensor();
    if (world_) world_->impl_->world->addRigidBody(body_);
    body_->activate(true);
}
