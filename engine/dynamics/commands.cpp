// The dynamics commands of commands.def.
#include <string>

#include "engine/core/log.h"
#include "engine/dynamics/controller.h"
#include "engine/dynamics/joint.h"
#include "engine/dynamics/vehicle.h"

namespace {

// Null for a missing entity, a non-body or a body that is no longer valid, so the Create functions
// below receive null instead of a dead parent or child.
TBody* LiveBody(TEntity* e) {
  TBody* b = AsBody(e);
  return b && b->valid ? b : nullptr;
}

TController* LiveController(TEntity* e) {
  // The cast is only tried on a non-null entity; any other entity class or a freed controller
  // gives null.
  auto* c = e ? dynamic_cast<TController*>(e) : nullptr;
  return c && c->valid ? c : nullptr;
}

// The joint as the kind a command needs; a warning names the command otherwise.
template <class T>
T* JointAs(TJoint* j, const char* command, const char* kind) {
  // A null joint returns null silently; a joint that is dead or of another type logs, e.g. a hinge
  // passed to SetBallJointLimits logs "SetBallJointLimits: the joint is not a live ball joint;
  // nothing changes."
  auto* t = j && j->valid ? dynamic_cast<T*>(j) : nullptr;
  if (!t && j) AppLog(std::string(command) + ": the joint is not a live " + kind + "; nothing changes.", kLogWarning);
  return t;
}

// Null for a missing or no longer valid vehicle, which each vehicle command below turns into its
// own fallback value.
TVehicle* LiveVehicle(TVehicle* v) { return v && v->valid ? v : nullptr; }

}  // namespace

// ---------------------------------------------------------------- controllers

TController* CreateController(float height, float radius, float stepheight, float maxslope) {
  // The sizes are checked by TController::Create, which logs and returns null for non-finite
  // values or a height or radius not above 0.
  return TController::Create(height, radius, stepheight, maxslope);
}

void UpdateController(TEntity* controller, float angle, float move, float strafe, float jump, float maxacceleration,
                      int iterations) {
  // A missing, dead or non-controller entity is ignored without a log line.
  if (TController* c = LiveController(controller)) c->Update(angle, move, strafe, jump, maxacceleration, iterations);
}

int ControllerAirborne(TEntity* controller) {
  TController* c = LiveController(controller);
  // A dead or missing controller reads as not airborne.
  return c ? c->IsAirborne() : 0;
}

// ---------------------------------------------------------------- joints

TJoint* CreateJointBall(TEntity* parent, TEntity* child, const TVec3* pivot, const TVec3* pin) {
  // Unlike the other joints, pivot and pin come as pointers and are passed on unchanged.
  return TJointCustomBall::Create(LiveBody(parent), LiveBody(child), pivot, pin);
}

void SetBallJointLimits(TJoint* joint, float cone, float twistMin, float twistMax) {
  if (auto* j = JointAs<TJointCustomBall>(joint, "SetBallJointLimits", "ball joint"))
    j->SetLimits(cone, twistMin, twistMax);
}

TJoint* CreateJointHinge(TEntity* parent, TEntity* child, const TVec3& pivot, const TVec3& pin) {
  return TJointCustom6DOFHinge::Create(LiveBody(parent), LiveBody(child), pivot, pin);
}

void SetHingeJointLimits(TJoint* joint, float minimum, float maximum) {
  if (auto* j = JointAs<TJointCustom6DOFHinge>(joint, "SetHingeJointLimits", "hinge")) j->SetLimits(minimum, maximum);
}

float GetHingeJointAngle(TJoint* joint) {
  auto* j = JointAs<TJointCustom6DOFHinge>(joint, "GetHingeJointAngle", "hinge");
  // A joint that is not a live hinge gives 0, the same as a hinge at angle 0; only the log line
  // tells them apart.
  return j ? j->Angle() : 0;
}

TJoint* CreateJointSlider(TEntity* parent, TEntity* child, const TVec3& pivot, const TVec3& pin) {
  return TJointCustomSlider::Create(LiveBody(parent), LiveBody(child), pivot, pin);
}

void SetSliderJointLimits(TJoint* joint, float minimum, float maximum) {
  if (auto* j = JointAs<TJointCustomSlider>(joint, "SetSliderJointLimits", "slider")) j->SetLimits(minimum, maximum);
}

TJoint* CreateJointCorkscrew(TEntity* parent, TEntity* child, const TVec3& pivot, const TVec3& pin) {
  return TJointCorkscrew::Create(LiveBody(parent), LiveBody(child), pivot, pin);
}

TJoint* CreateJointUniversal(TEntity* parent, TEntity* child, const TVec3& pivot, const TVec3& pin0,
                             const TVec3& pin1) {
  return TJointUniversal::Create(LiveBody(parent), LiveBody(child), pivot, pin0, pin1);
}

TJoint* CreateJointFixed(TEntity* parent, TEntity* child, const TVec3*) {
  // The third argument is accepted and ignored; a fixed joint takes only the two bodies.
  return TJointFixed::Create(LiveBody(parent), LiveBody(child));
}

void FreeJoint(TJoint* joint) {
  // Missing or invalid joints are skipped silently here, unlike the typed setters above, which
  // log.
  if (joint && joint->valid) joint->Free();
}

void SetJointCollisionMode(TJoint* joint, int mode) {
  if (joint && joint->valid) joint->SetCollisionMode(mode);
}

void SetJointStiffness(TJoint* joint, float stiffness) {
  if (!joint || !joint->valid) return;
  // isfinite rejects NaN and both infinities; no other range check is made here.
  if (!std::isfinite(stiffness)) {
    AppLog("SetJointStiffness: the stiffness must be finite; nothing changes.", kLogWarning);
    return;
  }
  joint->SetStiffness(stiffness);
}

void SetJointBreakForce(TJoint* joint, float force) {
  if (!joint || !joint->valid) return;
  if (!std::isfinite(force)) {
    AppLog("SetJointBreakForce: the force must be finite; nothing changes.", kLogWarning);
    return;
  }
  joint->SetBreakForce(force);
}

// Missing or invalid joints read as not broken.
int JointBroken(TJoint* joint) { return joint && joint->valid && joint->Broken() ? 1 : 0; }

// ---------------------------------------------------------------- vehicles

TVehicle* CreateVehicle(TEntity* body) { return TVehicle::Create(LiveBody(body)); }

int AddTire(TVehicle* vehicle, const TVec3& position, float radius, float suspensionlength, float springconstant,
            float springdamping) {
  TVehicle* v = LiveVehicle(vehicle);
  // -1 when there is no live vehicle; otherwise whatever the vehicle's AddTire returns.
  return v ? v->AddTire(position, radius, suspensionlength, springconstant, springdamping) : -1;
}

void AddTireTorque(TVehicle* vehicle, float torque, int index) {
  if (TVehicle* v = LiveVehicle(vehicle)) v->AddTireTorque(torque, index);
}

void SetTireSteerAngle(TVehicle* vehicle, float angle, int index) {
  if (TVehicle* v = LiveVehicle(vehicle)) v->SetSteerAngle(angle, index);
}

TMat4 GetTireMatrix(TVehicle* vehicle, int index) {
  TVehicle* v = LiveVehicle(vehicle);
  // A dead vehicle gives the identity matrix, so callers always receive a usable transform.
  return v ? v->GetTireMatrix(index) : TMat4::Identity();
}

int TireAirborne(TVehicle* vehicle, int index) {
  TVehicle* v = LiveVehicle(vehicle);
  return v ? v->TireIsAirborne(index) : 0;
}

TEntity* GetTireCollisionEntity(TVehicle* vehicle, int index) {
  TVehicle* v = LiveVehicle(vehicle);
  return v ? v->GetTireCollisionEntity(index) : nullptr;
}

int CountTires(TVehicle* vehicle) {
  TVehicle* v = LiveVehicle(vehicle);
  // The count is the size of the vehicle's tire list.
  return v ? int(v->tire.size()) : 0;
}
