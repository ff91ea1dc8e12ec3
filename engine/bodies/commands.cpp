// The body commands of commands.def.
#include <utility>

#include "engine/assets/surface.h"
#include "engine/bodies/body.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/scene/world.h"

namespace {

// Returns the entity as a body only while its valid flag is set, otherwise null. Every command
// below goes through it, so on a freed or non-body entity setters do nothing and getters return 0
// or a zero vector.
TBody* Live(TEntity* e) {
  TBody* b = AsBody(e);
  return b && b->valid ? b : nullptr;
}

// Keeps null as null, so the callers' single null test covers a missing physics shape.
std::shared_ptr<TShape> ShapeOf(const std::shared_ptr<TPhysicsShape>& s) { return s ? s->Shape() : nullptr; }

}  // namespace

// Unlike the builders below, the shape from CreateNull is passed on without a null test; Create
// still returns null without a current world or physics world.
TBody* CreateBodyPivot(TEntity* parent) { return TBody::Create(TShape::CreateNull(), parent); }

// Each primitive builder returns null when the shape cannot be made, and otherwise whatever Create
// returns, which is also null without a physics world.
TBody* CreateBodyBox(float width, float height, float depth, TEntity* parent) {
  auto s = TShape::CreateBox(width, height, depth);
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

TBody* CreateBodyCylinder(float radius, float height, TEntity* parent) {
  auto s = TShape::CreateCylinder(radius, height);
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

TBody* CreateBodyCone(float radius, float height, TEntity* parent) {
  auto s = TShape::CreateCone(radius, height);
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

TBody* CreateBodySphere(float radius, TEntity* parent) {
  auto s = TShape::CreateSphere(radius);
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

TBody* CreateBodyCapsule(float radius, float height, TEntity* parent) {
  auto s = TShape::CreateCapsule(radius, height);
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

// A null surface yields null before any conversion; the tree builder uses ToShape and the hull
// builder ToHull, both with a null argument.
TBody* CreateBodyTree(TSurface* surface, TEntity* parent) {
  auto s = surface ? ShapeOf(surface->ToShape(nullptr)) : nullptr;
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

TBody* CreateBodyHull(TSurface* surface, TEntity* parent) {
  auto s = surface ? ShapeOf(surface->ToHull(nullptr)) : nullptr;
  return s ? TBody::Create(std::move(s), parent) : nullptr;
}

// A nonzero hull picks the hull builder, 0 the tree builder; the body gets no parent.
TBody* SurfaceToBody(TSurface* surface, int hull) {
  return hull ? CreateBodyHull(surface, nullptr) : CreateBodyTree(surface, nullptr);
}

// A resource found under the resolved path, still referenced and holding a shape, is instanced at
// once, before the world check; only a fresh load needs a current world with a physics world.
TBody* LoadBody(const std::string& path, TEntity* parent) {
  const std::string resolved = AbstractPath(path);
  if (auto* r = FindResource<TBodyRef>(resolved); r && r->refcount > 0 && r->shape) return r->Instance(parent);
  if (!CurrentWorld() || !CurrentWorld()->newtonWorld) return nullptr;
  // Reached only for an empty resolved path, so the quoted path in the warning is empty.
  if (resolved.empty()) {
    AppLog("Failed to load body \"" + resolved + "\". Path not found.", kLogWarning);
    return nullptr;
  }
  // The lambda loads the shape and wraps it in a new reference with the resolved path, returning
  // null when the load fails; a null result is logged below.
  auto* r = LoadResource<TBodyRef>(resolved, [&]() -> TBodyRef* {
    auto shape = TShape::Load(resolved);
    if (!shape) return nullptr;
    auto* ref = new TBodyRef();
    ref->shape = std::move(shape);
    ref->path = resolved;
    return ref;
  });
  if (!r) {
    AppLog("Failed to load body \"" + resolved + "\".", kLogWarning);
    return nullptr;
  }
  return r->Instance(parent);
}

// 1 only when the body is live, has a shape and Save reports success; 0 in every other case.
int SaveBodyShape(TEntity* body, const std::string& path) {
  TBody* b = Live(body);
  return b && b->shape && b->shape->Save(path) ? 1 : 0;
}

void SetBodyMass(TEntity* body, float mass) {
  if (TBody* b = Live(body)) b->SetMass(mass);
}
float GetBodyMass(TEntity* body) {
  TBody* b = Live(body);
  return b ? b->GetMass() : 0;
}
void SetBodyMassCenter(TEntity* body, const TVec3& center) {
  if (TBody* b = Live(body)) b->SetMassCenter(center);
}
TVec3 GetBodyMassCenter(TEntity* body) {
  TBody* b = Live(body);
  // Mass centre and inertia are read from the physics body, so a body without one gives a zero
  // vector, although SetBodyMassCenter goes through the body itself.
  return b && b->Physics() ? b->Physics()->MassCenter() : TVec3{};
}
TVec3 GetBodyInertia(TEntity* body) {
  TBody* b = Live(body);
  return b && b->Physics() ? b->Physics()->PrincipalInertia() : TVec3{};
}
void SetBodyGravityMode(TEntity* body, int mode) {
  // The mode is stored as a float in usegravity; the step and buoyancy modes below are likewise
  // written straight into fields with no physics call.
  if (TBody* b = Live(body)) b->usegravity = float(mode);
}
void SetBodyStepMode(TEntity* body, int mode) {
  if (TBody* b = Live(body)) b->stepmode = mode;
}
void SetBodyElasticity(TEntity* body, float elasticity) {
  if (TBody* b = Live(body)) b->SetElasticity(elasticity);
}
void SetBodySoftness(TEntity* body, float softness) {
  if (TBody* b = Live(body)) b->SetSoftness(softness);
}
void SetBodyFriction(TEntity* body, float staticFriction, float kineticFriction) {
  if (TBody* b = Live(body)) b->SetFriction(staticFriction, kineticFriction);
}
void SetBodyDamping(TEntity* body, float linear, float angular) {
  if (TBody* b = Live(body)) b->SetDamping(linear, angular);
}
void SetBodyBuoyancyMode(TEntity* body, int mode) {
  if (TBody* b = Live(body)) b->buoyant = mode;
}
float GetBuoyancyPlaneHeight(TEntity* body) {
  TBody* b = Live(body);
  return b ? b->GetBuoyancyPlaneHeight() : 0;
}
void SweptCollision(TEntity* body, int mode) {
  if (TBody* b = Live(body)) b->SetSweptCollisionMode(mode);
}
int GetSweptCollision(TEntity* body) {
  TBody* b = Live(body);
  return b ? b->GetSweptCollisionMode() : 0;
}
void SetBodyAutoSleep(TEntity* body, int mode) {
  if (TBody* b = Live(body)) b->SetAutoSleepMode(mode);
}
void FreezeBody(TEntity* body) {
  if (TBody* b = Live(body)) b->Freeze();
}
void UnfreezeBody(TEntity* body) {
  if (TBody* b = Live(body)) b->Unfreeze();
}
int BodyFrozen(TEntity* body) {
  TBody* b = Live(body);
  return b ? b->Frozen() : 0;
}
int BodyActive(TEntity* body) {
  TBody* b = Live(body);
  return b ? b->Active() : 0;
}
void ResetBody(TEntity* body) {
  if (TBody* b = Live(body)) b->Reset();
}
void FixBody(TEntity* body) {
  if (TBody* b = Live(body)) b->Fix();
}

TVec3 GetBodyVelocity(TEntity* body, int global) {
  TBody* b = Live(body);
  return b ? b->GetVelocity(global) : TVec3{};
}
// Returned in degrees per second, while the body's omega field holds radians per second; the
// global flag is passed through unchanged.
TVec3 GetBodyOmega(TEntity* body, int global) {
  TBody* b = Live(body);
  return b ? b->GetOmega(global) : TVec3{};
}
void SetBodyVelocity(TEntity* body, const TVec3& velocity, int global) {
  if (TBody* b = Live(body)) b->SetVelocity(velocity, global);
}
void SetBodyOmega(TEntity* body, const TVec3& omega, int global) {
  if (TBody* b = Live(body)) b->SetOmega(omega, global);
}
void SetBodyForce(TEntity* body, const TVec3& force, int global) {
  if (TBody* b = Live(body)) b->SetForce(force, global);
}
void SetBodyTorque(TEntity* body, const TVec3& torque, int global) {
  if (TBody* b = Live(body)) b->SetTorque(torque, global);
}
void AddBodyForce(TEntity* body, const TVec3& force, int global) {
  if (TBody* b = Live(body)) b->AddForce(force, global);
}
void AddBodyTorque(TEntity* body, const TVec3& torque, int global) {
  if (TBody* b = Live(body)) b->AddTorque(torque, global);
}
void AddBodyForceAtPoint(TEntity* body, const TVec3& force, const TVec3& point) {
  if (TBody* b = Live(body)) b->AddForceAtPoint(force, point);
}
TVec3 GetBodyVelocityAtPoint(TEntity* body, const TVec3& point) {
  TBody* b = Live(body);
  return b ? b->GetVelocityAtPoint(point) : TVec3{};
}
TVec3 CalcBodyVelocity(TEntity* body, const TVec3& target, float factor) {
  TBody* b = Live(body);
  return b ? b->CalcVelocity(target, factor) : TVec3{};
}
TVec3 CalcBodyOmega(TEntity* body, const TQuat& target, float time) {
  TBody* b = Live(body);
  return b ? b->CalcOmega(target, time) : TVec3{};
}
// 1 for a hit on this body alone, 0 for a miss or a body that is not live.
int BodyRayCast(TEntity* body, const TVec3& p0, const TVec3& p1, TVec3* result) {
  TBody* b = Live(body);
  return b && b->RayCastBody(p0, p1, result) ? 1 : 0;
}
