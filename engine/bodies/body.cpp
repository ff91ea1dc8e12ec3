/*
 * Ties a scene entity to a physics body: TBody owns a TPhysicsBody built from a shared TShape,
 * copies its mass and material into it, and receives simulation results through two callbacks. On
 * each step, the force callback applies the accumulated force, torque, gravity and buoyancy, then
 * clears the accumulators. The transform callback stores the new pose as "next" and keeps the
 * previous one, and Tween blends the two by the world's step fraction. Joints attached to a body
 * are told when it moves or is freed. TBodyRef is a cached resource whose Instance makes bodies
 * sharing its shape and counts each one as a user.
 */
#include "engine/bodies/body.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/scene/group.h"
#include "engine/scene/internal.h"
#include "engine/scene/world.h"

namespace {

constexpr float kDegrees = 180.0f / 3.14159265358979f;
constexpr float kRadians = 3.14159265358979f / 180.0f;

// Below this turn (radians) a body is taken to be at its target rotation.
constexpr float kOmegaEpsilon = 1e-5f;

// Each body's wave phase; seeded once so a run repeats itself.
float NextBuoyancyPhase() {
  // The fixed seed gives the same sequence each run; the generator is shared, so a body's phase
  // depends on the order bodies are created.
  static std::mt19937 generator(12345);
  return std::uniform_real_distribution<float>(0.0f, 360.0f)(generator);
}

}  // namespace

const TResourceKind TBodyRef::kKind = {"body", "body", ".", false};

TBody* AsBody(TEntity* e) { return e ? dynamic_cast<TBody*>(e) : nullptr; }

// ------------------------------------------------------------------- TBodyRef

TBody* TBodyRef::Instance(TEntity* parent) {
  TBody* b = TBody::Create(shape, parent);
  // A user is added only after the body exists, so a failed create leaves the count unchanged.
  if (!b) return nullptr;
  AddUser();
  b->reference = this;
  b->path = path;
  return b;
}

void TBodyRef::Free() {
  TResource::Free();
  // The shape is released after the base teardown.
  shape.reset();
}

// ---------------------------------------------------------------------- TBody

TBody::TBody() {
  SetClassKey("Body");
  useSceneGraph = 0;
  buoyancyoffset = NextBuoyancyPhase();
  localAABB = new TAABB();
  // With a world, the body goes to the front of the world's body list and under the root group.
  if (world) {
    kindlink = world->bodies.AddFirst(this);
    if (world->root) SetGroup(world->root, 0);
  }
}

TBody::~TBody() = default;

TList<TEntity>::Link TBody::AddToGroup(TGroup* g) { return g->bodies.AddFirst(this); }

TList<TEntity>* TBody::KindList(TWorld* w) { return w ? &w->bodies : nullptr; }

TBody* TBody::Create(std::shared_ptr<TShape> s, TEntity* parent) {
  TWorld* w = CurrentWorld();
  // Without a current world holding a physics world, no entity is allocated and the result is
  // null.
  if (!w || !w->newtonWorld) return nullptr;
  // A missing shape becomes a null-kind shape, so the body can still be made.
  if (!s) s = TShape::CreateNull();
  auto* b = new TBody();
  if (!b->CreateNewtonBody(std::move(s))) {
    b->Free();  // entities stay allocated; a freed one is only invalid
    return nullptr;
  }
  if (parent) b->SetParent(parent, 0);
  return b;
}

bool TBody::CreateNewtonBody(std::shared_ptr<TShape> s) {
  // Joints are cleared first because they refer to the physics body that FreeNewtonBody is about
  // to drop.
  ClearJoints();  // they hold the physics body about to go
  FreeNewtonBody();
  if (!world || !world->newtonWorld || !s) return false;
  TPhysicsBody* pb = TPhysicsBody::Create(world->newtonWorld, s, 0);
  if (!pb) return false;
  newtonBody = pb;
  pb->userData = this;
  // These callbacks are how the simulation reaches this body each step.
  pb->forceCallback = [this](TPhysicsBody* p, float, int) { ApplyForceAndTorque(p); };
  pb->transformCallback = [this](TPhysicsBody*, const TMat4& m, int thread) { TakeTransform(m, thread); };
  shape = std::move(s);
  // Reapplies the stored mass now that a physics body exists, and reads back what it accepted.
  SetMass(mass);
  PushMaterial();
  pb->SetMatrix(mat);
  // prev and next start equal to the current pose, so the first Tween does not blend from a stale
  // one.
  prevquat = nextquat = quaternion;
  prevmat = nextmat = mat;
  centerofmass = pb->MassCenter();
  UpdateLocalAABB();
  UpdateAABB();
  return true;
}

void TBody::PushMaterial() {
  // Copies the four material values; does nothing without a physics body.
  if (TPhysicsBody* pb = Physics()) {
    pb->ownMaterial = true;
    pb->elasticity = elasticity;
    pb->softness = softness;
    pb->staticFriction = staticfriction;
    pb->kineticFriction = kineticfriction;
  }
}

int TBody::UpdateLocalAABB() {
  // No shape, or a null one, gives a zero-size box at the local origin.
  if (!shape || shape->Kind() == TShapeKind::Null) {
    *localAABB = TAABB();
    localAABB->x0 = localAABB->y0 = localAABB->z0 = localAABB->x1 = localAABB->y1 = localAABB->z1 = 0;
  } else {
    btVector3 lo, hi;
    // Bounds at the identity transform are the shape's local box.
    shape->Native()->getAabb(btTransform::getIdentity(), lo, hi);
    localAABB->x0 = lo.x();
    localAABB->y0 = lo.y();
    localAABB->z0 = lo.z();
    localAABB->x1 = hi.x();
    localAABB->y1 = hi.y();
    localAABB->z1 = hi.z();
  }
  localAABB->Update();
  return 1;
}

void TBody::Free() {
  if (!valid) return;
  // Holds a reference so the body stays alive through its own teardown.
  TRef<TEntity> keep(this);
  ClearJoints();
  // The moved list holds a plain pointer that would outlive the body.
  if (world) world->ForgetActiveBody(this);
  isactive = 0;
  TEntity::Free();  // drops the physics body and leaves the world's lists
  shape.reset();
  // exchange makes the user drop happen once, even if Free is entered again.
  if (TBodyRef* r = std::exchange(reference, nullptr)) r->DropUser();
}

void TBody::SetCallback(void* function, int id) {
  // The collision filter is kept on the body; other callback kinds go to the entity.
  if (id == CALLBACK_COLLISIONFILTER)
    collisionfilter = reinterpret_cast<TCollisionFilterFn>(function);
  else
    TEntity::SetCallback(function, id);
}

void TBody::UpdateMatrix(int updateChildren) {
  TEntity::UpdateMatrix(updateChildren);
  // Keeps the physics pose in step with each matrix change.
  if (TPhysicsBody* pb = Physics()) pb->SetMatrix(mat);
}

// A body moved by command starts from its new place, not tweened from the old.
void TBody::SetNewtonBodyMatrix() {
  // Skipped while the physics step runs, when the matrix comes from the simulation itself.
  if (PhysicsStepFlag()) return;
  TEntity::SetNewtonBodyMatrix();
  prevquat = nextquat = quaternion;
  prevmat = nextmat = mat;
}

void TBody::DoUpdateMatrixStuff() {
  TEntity::DoUpdateMatrixStuff();
  // Iterates over a copy because BodyMoved may detach the joint.
  for (TBodyAttachment* j : std::vector<TBodyAttachment*>(joints)) j->BodyMoved(this);
}

void TBody::ClearJoints() {
  // Each joint detaches itself from both of its bodies.
  while (!joints.empty()) {
    TBodyAttachment* j = joints.front();
    j->BodyFreed(this);
    DetachJoint(j);  // in case it did not
  }
}

void TBody::AttachJoint(TBodyAttachment* joint) {
  // Duplicates are ignored; a new joint goes to the front.
  if (joint && std::find(joints.begin(), joints.end(), joint) == joints.end()) joints.insert(joints.begin(), joint);
}

void TBody::DetachJoint(TBodyAttachment* joint) { std::erase(joints, joint); }

TEntity* TBody::Copy(int recursive) {
  auto* c = new TBody();
  CopyTo(c, recursive);
  c->path = path;
  return c;
}

void TBody::CopyTo(TEntity* target, int recursive) {
  auto* c = AsBody(target);
  if (c) {
    c->mass = mass;
    c->elasticity = elasticity;
    c->softness = softness;
    c->staticfriction = staticfriction;
    c->kineticfriction = kineticfriction;
    c->usegravity = usegravity;
    c->stepmode = stepmode;
    c->buoyant = buoyant;
    // The settings are copied first so CreateNewtonBody applies them; the shape is shared, not
    // duplicated.
    c->CreateNewtonBody(shape);
    if (TPhysicsBody* pb = Physics(); pb && c->Physics()) {
      c->Physics()->SetMassCenter(pb->MassCenter());
      c->centerofmass = centerofmass;
      c->SetSweptCollisionMode(pb->SweptCollision());
    }
    if (reference) {
      reference->AddUser();
      c->reference = reference;
    }
    c->collisionfilter = collisionfilter;
  }
  // The base copy places the copy, after which its prev and next poses are reset to that place.
  TEntity::CopyTo(target, recursive);
  if (c) {
    c->prevquat = c->nextquat = c->quaternion;
    c->prevmat = c->nextmat = c->mat;
  }
}

// ---------------------------------------------------------------- per step

void TBody::ApplyForceAndTorque(TPhysicsBody* pb) {
  // A hidden or detached body gets no force this step, and its accumulators carry over.
  if (!valid || Hidden() || !world) return;
  // Gravity times mass: mass 2 and gravity (0, -9.8, 0) add (0, -19.6, 0).
  if (usegravity != 0) force += world->gravity * mass;
  pb->AddForce(force);
  // Torque is kept in degrees and converted here.
  pb->AddTorque(torque * kRadians);
  // Cleared each step, so forces set or added by command act for one step.
  force = TVec3{};
  torque = TVec3{};
  TPlane plane;
  if (!buoyant || !FluidPlane(&plane)) return;
  if (world->SetBuoyancyHeight) {
    // A body crossing the hook's surface is slowed in its turning too.
    TVec3 lo, hi;
    pb->Bounds(&lo, &hi);
    const TVec3 centre = (lo + hi) * 0.5f;
    const float radius = (hi - lo).Length() * 0.5f;
    const float len = plane.Normal().Length();
    // Dividing by the normal's length gives the true distance; when it is under half the box
    // diagonal the surface cuts the body, and its spin is scaled by 0.9 for this step.
    if (len > 0 && std::fabs(plane.DistanceToPoint(centre)) / len < radius) pb->ScaleOmega(0.9f);
    pb->ApplyBuoyancy(plane, world->fluiddensity, world->gravity, 1.5f, 1.5f);
  } else {
    pb->ApplyBuoyancy(plane, world->fluiddensity, world->gravity, world->fluidLinearViscosity,
                      world->fluidAngularViscosity);
  }
}

bool TBody::FluidPlane(TPlane* plane) const {
  if (!world) return false;
  // With the hook, the plane starts flat at y = 0 and the hook adjusts it for the centre of the
  // physics bounds.
  if (world->SetBuoyancyHeight) {
    TVec3 centre = aabb.Center();
    if (TPhysicsBody* pb = Physics()) {
      TVec3 lo, hi;
      pb->Bounds(&lo, &hi);
      centre = (lo + hi) * 0.5f;
    }
    *plane = TPlane(0, 1, 0, 0);
    world->SetBuoyancyHeight(centre, *plane);
    return true;
  }
  if (!world->fluidplane) return false;
  *plane = WavePlane(*world->fluidplane, double(AppTime()), buoyancyoffset, world->fluidwaveamplitude);
  return true;
}

float TBody::GetBuoyancyPlaneHeight() const {
  TPlane p;
  // Solves the plane equation for y at the body's x and z: the plane (0, 1, 0, -2) gives 2; a
  // vertical plane gives 0.
  if (!FluidPlane(&p) || p.ny == 0) return 0;
  const TVec3 at = Physics() ? Physics()->GetMatrix().Translation() : mat.Translation();
  return -(p.nx * at.x + p.nz * at.z + p.d) / p.ny;
}

void TBody::TakeTransform(const TMat4& m, int thread) {
  if (!world) return;
  // The first transform of a new physics tick shifts next into prev; later calls in the same tick
  // only overwrite next.
  if (updateTicks != world->updatePhysicsTicks) {
    prevmat = nextmat;
    prevquat = nextquat;
    updateTicks = world->updatePhysicsTicks;
  }
  nextmat = m;
  nextquat = m.Rotation();
  // The body is recorded once per activation; FinishActive clears the flag.
  if (!isactive && world->RecordActiveBody(thread, this)) isactive = 1;
}

void TBody::Tween() {
  if (!world) return;
  // a is the step fraction: 0.25 puts the position a quarter of the way from prev to next, and the
  // rotation is slerped the same way.
  const float a = world->accumulatedPhysicsSteps;
  quaternion = prevquat.Slerp(nextquat, a);
  TMat4 m = TMat4::FromRotation(quaternion);
  const TVec3 p = prevmat.Translation() * (1 - a) + nextmat.Translation() * a;
  m.tx = p.x;
  m.ty = p.y;
  m.tz = p.z;
  mat = m;
  UpdateLocalOrientation();
  localOrientationChanged = 1;
  DoUpdateMatrixStuff();
  UpdateChildren();
}

bool TBody::PlaceFromSimulation() {
  if (!Physics()) return false;
  // Jumps to the latest simulated pose with no blending.
  mat = nextmat;
  return true;
}

void TBody::FinishActive() {
  if (TPhysicsBody* pb = Physics()) {
    velocity = pb->GetVelocity();
    omega = pb->GetOmega();
  }
  isactive = 0;
}

void TBody::Reset() {
  TPhysicsBody* pb = Physics();
  prevmat = nextmat = mat;
  force = torque = TVec3{};
  if (pb) {
    pb->SetVelocity({});
    pb->SetOmega({});
  }
  velocity = omega = TVec3{};
  // Velocities and forces are zeroed before the body is placed at its reset matrix.
  SetMatrix(resetmatrix);
  Fix();
}

// ---------------------------------------------------------------- settings

float TBody::GetMass() const { return Physics() ? Physics()->Mass() : mass; }

void TBody::SetMass(float m) {
  // NaN, infinity or a negative mass all become 0.
  if (!std::isfinite(m) || m < 0) m = 0;
  mass = m;
  if (TPhysicsBody* pb = Physics()) {
    pb->SetMass(m);
    // Read back because the physics body may keep a different mass than the one requested.
    mass = pb->Mass();  // a tree stays static
  }
}

void TBody::SetMassCenter(const TVec3& c) {
  centerofmass = c;
  if (TPhysicsBody* pb = Physics()) pb->SetMassCenter(c);
}

void TBody::SetFriction(float s, float k) {
  staticfriction = s;
  kineticfriction = k;
  PushMaterial();
}

void TBody::SetElasticity(float e) {
  elasticity = e;
  PushMaterial();
}

void TBody::SetSoftness(float s) {
  softness = s;
  PushMaterial();
}

void TBody::SetDamping(float linear, float angular) {
  if (TPhysicsBody* pb = Physics()) pb->SetDamping(linear, angular);
}

void TBody::SetAutoSleepMode(int mode) {
  if (TPhysicsBody* pb = Physics()) pb->SetAutoSleep(mode != 0);
}

void TBody::Freeze() {
  if (TPhysicsBody* pb = Physics()) pb->Freeze();
}

void TBody::Unfreeze() {
  if (TPhysicsBody* pb = Physics()) pb->Unfreeze();
}

int TBody::Frozen() const { return Physics() && Physics()->Frozen() ? 1 : 0; }

int TBody::Active() const { return Physics() && Physics()->Native()->isActive() ? 1 : 0; }

void TBody::SetSweptCollisionMode(int mode) {
  if (TPhysicsBody* pb = Physics()) pb->SetSweptCollision(mode != 0);
}

int TBody::GetSweptCollisionMode() const { return Physics() && Physics()->SweptCollision() ? 1 : 0; }

// ---------------------------------------------------------------- motion

// A velocity set with global 0 is in the parent's axes (the world's for a
// body without a parent), as positions are; forces and every reading use the
// body's own axes.
void TBody::SetVelocity(const TVec3& v, int global) {
  TPhysicsBody* pb = Physics();
  if (!pb) return;
  // Without global, v is turned from the parent's axes into world axes.
  pb->SetVelocity(global ? v : TFormVector(v, parent, nullptr));
  Unfreeze();
}

void TBody::SetOmega(const TVec3& degrees, int global) {
  TPhysicsBody* pb = Physics();
  if (!pb) return;
  // Degrees are converted to radians only after any change of axes.
  pb->SetOmega((global ? degrees : TFormVector(degrees, parent, nullptr)) * kRadians);
  Unfreeze();
}

void TBody::SetForce(const TVec3& v, int global) {
  // Without global, the force is given in the body's own axes.
  force = global ? v : TFormVector(v, this, nullptr);
  Unfreeze();
}

void TBody::SetTorque(const TVec3& v, int global) {
  torque = global ? v : TFormVector(v, this, nullptr);
  Unfreeze();
}

void TBody::AddForce(const TVec3& v, int global) {
  force += global ? v : TFormVector(v, this, nullptr);
  Unfreeze();
}

void TBody::AddTorque(const TVec3& v, int global) {
  torque += global ? v : TFormVector(v, this, nullptr);
  Unfreeze();
}

TVec3 TBody::WorldMassCenter() const {
  TPhysicsBody* pb = Physics();
  return pb ? pb->GetMatrix().TimesPoint(pb->MassCenter()) : mat.Translation();
}

void TBody::AddForceAtPoint(const TVec3& f, const TVec3& point) {
  const TVec3 r = point - WorldMassCenter();
  force += f;
  // Torque is r x f, stored in degrees: r = (1, 0, 0) and f = (0, 1, 0) give (0, 0, 1) radians,
  // about 57.3, converted back in ApplyForceAndTorque.
  torque += r.Cross(f) * kDegrees;
  Unfreeze();
}

TVec3 TBody::GetVelocityAtPoint(const TVec3& point) const {
  return Physics() ? Physics()->GetVelocityAtPoint(point) : TVec3{};
}

TVec3 TBody::GetVelocity(int global) {
  if (TPhysicsBody* pb = Physics()) velocity = pb->GetVelocity();
  // With global 0 the stored world velocity is turned into the body's axes.
  return global ? velocity : TFormVector(velocity, nullptr, this);
}

TVec3 TBody::GetOmega(int global) {
  if (TPhysicsBody* pb = Physics()) omega = pb->GetOmega();
  const TVec3 w = omega * kDegrees;
  return global ? w : TFormVector(w, nullptr, this);
}

TVec3 TBody::CalcVelocity(const TVec3& target, float factor) const {
  const TVec3 at = Physics() ? Physics()->GetMatrix().Translation() : mat.Translation();
  // Proportional to the remaining distance: 3 units away with factor 2 gives a speed of 6.
  return (target - at) * factor;
}

TVec3 TBody::CalcOmega(const TQuat& target, float time) const {
  // A zero, negative or NaN time gives no spin.
  if (!(time > 0)) return {};
  const TQuat now = Physics() ? Physics()->GetMatrix().Rotation() : mat.Rotation();
  TQuat turn = target.Normalize().Times(now.Inverse());
  // Flipping the sign keeps the shorter arc, so the angle stays at most 180 degrees.
  if (turn.w < 0) turn = TQuat{-turn.x, -turn.y, -turn.z, -turn.w};
  const float s = std::sqrt(turn.x * turn.x + turn.y * turn.y + turn.z * turn.z);
  const float angle = 2 * std::atan2(s, turn.w);
  // Below the threshold the body counts as aligned, which also avoids dividing by a near-zero s.
  if (angle < kOmegaEpsilon) return {};
  const TVec3 axis = TVec3{turn.x, turn.y, turn.z} * (1 / s);
  // A 90-degree turn over 0.5 seconds gives 180 degrees per second about the axis.
  return axis * (angle * kDegrees / time);
}

bool TBody::RayCastBody(const TVec3& p0, const TVec3& p1, TVec3* result) const {
  TPhysicsBody* pb = Physics();
  if (!pb || !world || !world->newtonWorld) return false;
  TPhysicsHit hit;
  // The filter accepts only this body, so other bodies on the ray are ignored.
  if (!world->newtonWorld->RayCast(p0, p1, &hit, [pb](TPhysicsBody* b) { return b == pb; })) return false;
  // Hits beyond the segment's end are rejected.
  if (hit.fraction > 1) return false;
  if (result) *result = p0 + (p1 - p0) * hit.fraction;
  return true;
}
