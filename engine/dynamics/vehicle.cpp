/*
 * Drives a vehicle as a joint with only a parent body, the chassis, which owns a list of tires,
 * each addressed by its index in that list. On each update every tire casts a small box down from
 * its lowest point to find ground, pushes on the chassis with a spring, and then adds sideways
 * grip and its drive force at the contact. Spin and compression kept by the tire give the matrix
 * the wheel is drawn with. The vehicle does nothing until the chassis has a mass above 0.
 */
#include "engine/dynamics/vehicle.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/dynamics/controller.h"
#include "engine/physics/queries.h"

namespace {

constexpr float kDegrees = 180.0f / 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr int kMaxCastHits = 100;
// Half-size of the cube cast for each tire's suspension; it is made once per vehicle in Create.
constexpr float kCastBox = 0.1f;

TEntity* EntityOf(TPhysicsBody* b) { return b ? static_cast<TEntity*>(b->userData) : nullptr; }

TMat4 RotationAt(const TQuat& q, const TVec3& t) {
  TMat4 m = TMat4::FromRotation(q);
  m.tx = t.x;
  m.ty = t.y;
  m.tz = t.z;
  return m;
}

bool Finite(float f) { return std::isfinite(f); }

}  // namespace

// ---------------------------------------------------------------- vehicle

TVehicle* TVehicle::Create(TBody* chassis) {
  if (!chassis || !chassis->valid || !chassis->world || !chassis->Physics()) {
    AppLog("CreateVehicle: the chassis must be a live body; no vehicle is made.", kLogWarning);
    return nullptr;
  }
  // The vehicle is still made: Update simply returns while the mass is not above 0.
  if (!(chassis->GetMass() > 0))
    AppLog("CreateVehicle: the chassis has no mass; the vehicle stays still until it has.", kLogWarning);
  auto* v = new TVehicle();
  v->parent = chassis;
  v->world = chassis->world;
  v->castbox = TShape::CreateBox(kCastBox, kCastBox, kCastBox);
  v->ConnectLinks();
  // The link is kept so that Free can take the vehicle off the world's list.
  v->link = chassis->world->vehicles.AddFirst(v);
  return v;
}

void TVehicle::Free() {
  if (!valid) return;
  // Holds the object alive through TJoint::Free, which drops the engine's reference.
  TRef<TJoint> keep(this);
  for (auto& t : tire) t->Free();
  tire.clear();
  TList<TStepUpdater>::Remove(link);
  TJoint::Free();
}

bool TVehicle::IndexOk(const char* command, int index) const {
  if (index >= 0 && index < int(tire.size())) return true;
  AppLog(std::string(command) + ": no tire " + std::to_string(index) + " (the vehicle has " +
             std::to_string(tire.size()) + "); nothing changes.",
         kLogWarning);
  return false;
}

int TVehicle::AddTire(const TVec3& position, float radius, float suspensionlength, float springconstant,
                      float springdamping) {
  if (!valid) return -1;
  if (!FiniteVec(position) || !Finite(radius) || !Finite(suspensionlength) || !Finite(springconstant) ||
      !Finite(springdamping) || !(radius > 0) || suspensionlength < 0) {
    AppLog(
        "AddTire: the position and sizes must be finite, the radius above 0 and the travel not below 0; no tire "
        "is added.",
        kLogWarning);
    return -1;
  }
  TRef<TTire> t(new TTire);
  t->radius = radius;
  t->position = position;
  t->vehicle = this;
  // A travel of 0 means half the radius, so radius 0.4 gives 0.2.
  t->suspensionlength = suspensionlength == 0 ? radius * 0.5f : suspensionlength;
  t->springconstant = springconstant;
  t->springdamping = springdamping;
  tire.push_back(std::move(t));
  return int(tire.size()) - 1;
}

void TVehicle::SetSteerAngle(float angle, int index) {
  if (!Finite(angle)) {
    AppLog("SetTireSteerAngle: the angle must be finite; nothing changes.", kLogWarning);
    return;
  }
  if (IndexOk("SetTireSteerAngle", index)) tire[index]->angle = angle;
}

void TVehicle::AddTireTorque(float torque, int index) {
  if (!Finite(torque)) {
    AppLog("AddTireTorque: the torque must be finite; nothing changes.", kLogWarning);
    return;
  }
  // Index -1 sets the speed of every tire; any other index sets one tire's speed.
  if (index == -1) {
    for (auto& t : tire) t->speed = torque;
  } else if (IndexOk("AddTireTorque", index)) {
    tire[index]->speed = torque;
  }
}

TMat4 TVehicle::GetTireMatrix(int index) const {
  if (!IndexOk("GetTireMatrix", index)) return TMat4::Identity();
  return tire[index]->GetMatrix();
}

TEntity* TVehicle::GetTireCollisionEntity(int index) const {
  // Unlike IndexOk, an index out of range gives null without a log.
  return index >= 0 && index < int(tire.size()) ? tire[index]->pickentity.get() : nullptr;
}

TTire* TVehicle::GetTire(int index) const {
  return index >= 0 && index < int(tire.size()) ? tire[index].get() : nullptr;
}

int TVehicle::TireIsAirborne(int index) const {
  return index >= 0 && index < int(tire.size()) ? tire[index]->airborne : 0;
}

void TVehicle::Update() {
  if (!valid || !parent || !parent->valid || !(parent->GetMass() > 0)) return;
  if (!world || !world->newtonWorld) return;
  for (auto& t : tire) t->Update(*this);
}

// ---------------------------------------------------------------- tire

void TTire::UpdateSuspension() {
  TBody* chassis = vehicle->parent;
  TWorld* world = vehicle->world;
  // Works on nextmat, the chassis matrix of the coming step, not the drawn one.
  const TMat4& N = chassis->nextmat;
  const TVec3 up = N.J().Normalize();
  const TVec3 bottom = N.TimesPoint(position) - up * radius;
  // The cast reaches the full travel plus 0.1 below the tire's lowest point.
  const TVec3 end = bottom - up * (suspensionlength + 0.1f);
  airborne = 1;

  // The box's bottom face lies at the cast's origin.
  TMat4 cast = N.Normalize();
  const TVec3 origin = bottom + TVec3{0, radius, 0};
  // Raises the box half its size along the chassis axes so that its bottom face starts at the
  // origin; the end is raised by the same amount.
  const TVec3 lift = cast.TimesVector({0, kCastBox * 0.5f, 0});
  cast.tx = origin.x + lift.x;
  cast.ty = origin.y + lift.y;
  cast.tz = origin.z + lift.z;
  std::vector<TSweepHit> hits;
  SweepShape(*world->newtonWorld, *vehicle->castbox, cast, end + lift, kMaxCastHits, &hits, [chassis](TPhysicsBody* b) {
    TEntity* e = EntityOf(b);
    if (!e || e == chassis || e->Hidden()) return false;
    return DynamicsCollisionResponse(e, chassis) == 1;
  });
  const TSweepHit* best = nullptr;
  for (const TSweepHit& h : hits) {
    TEntity* e = EntityOf(h.body);
    // Of the hits on solid terrain, the one with the smallest fraction is the ground.
    if (!e || !TerrainSolidAt(e, h.position)) continue;
    if (!best || h.fraction < best->fraction) best = &h;
  }
  if (!best) {
    // No ground: the pick is empty, so the tire touches nothing.
    L_comp_prev = 0;
    pickentity.reset();
    pickposition = picknormal = TVec3{};
    return;
  }
  airborne = 0;
  pickentity = EntityOf(best->body);
  picknormal = best->normal;
  QueueContactEvents(world, chassis, pickentity.get(), best->position, best->normal);
  contactposition = best->position;
  // pickposition is kept in chassis space so that its y can be compared with the tire's.
  pickposition = TFormPointMat(best->position, nullptr, &N);

  // j is the cosine between the ground normal and chassis up; below 0.5 (ground tilted past 60
  // degrees) the drive speed is zeroed and x stays 0.
  const float j = std::clamp(picknormal.Dot(up), 0.0f, 1.0f);
  float x = 0;
  if (j >= 0.5f) {
    speed *= j;
    // Negative when compressed: with the bottom 0.3 above ground, a travel of 0.5 and j 1, x = 0.3
    // - 0.5 = -0.2.
    x = (TFormPointMat(bottom, nullptr, &N).y - pickposition.y - suspensionlength) * j;
  } else {
    speed = 0;
  }
  const float previous = L_comp_prev;
  // Only the stored compression is clamped to [-travel, 0]; the force below uses the raw x.
  L_comp_prev = std::clamp(x, -suspensionlength, 0.0f);

  // The spring's force in the frame of the chassis's heading alone.
  TVec3 euler = chassis->nextquat.ToEuler();
  euler.x = euler.z = 0;
  const TMat4 Y = RotationAt(euler.ToQuat(), N.Translation());
  // With x -0.2, k 100, previous -0.1 and damping 10, the upward force is -(-20 + -1) = 21.
  TVec3 f = TFormVectorMat({0, -(x * springconstant + (x - previous) * springdamping), 0}, &N, &Y);
  // Ground of 45 degrees or more counts as airborne and keeps the sideways share of the force.
  if (SlopeOfNormal(picknormal.y) >= 45)
    airborne = 1;
  else
    f.x = 0;
  chassis->AddForceAtPoint(TFormVectorMat(f, &Y, nullptr), bottom);
}

void TTire::Update(TVehicle& v) {
  vehicle = &v;
  TBody* chassis = v.parent;
  UpdateSuspension();
  const TMat4& N = chassis->nextmat;
  if (!airborne) {
    const TQuat q = TVec3{0, angle, 0}.ToQuat().Times(N.Rotation().Normalize()).Normalize();
    const TMat4 T = TMat4::FromRotation(q);
    const TVec3 vel = TFormVectorMat(chassis->GetVelocityAtPoint(contactposition), nullptr, &T);
    // The sideways term cancels the contact's side velocity times the mass; the forward term is
    // the set speed.
    const TVec3 f{-1 * chassis->GetMass() * vel.x, 0, speed};
    chassis->AddForceAtPoint(T.TimesVector(f), contactposition);
  }
  const float c = radius * kTwoPi;
  if (airborne || longtudinalslippage != 0) {
    // Without grip, spin follows speed and decays by 0.5% per update.
    turnspeed = (turnspeed + speed / c * 360 / 60 * 0.03f) * 0.995f;
    haslastposition = false;
  } else if (haslastposition) {
    const TVec3 last = TFormPointMat(lastposition, nullptr, &N);
    // With grip, spin is forward travel in chassis z over the circumference: 0.314 over 3.14 gives
    // 36 degrees.
    turnspeed = (position.z - last.z) / c * 360;
  }
  rotation += turnspeed;
  lastposition = N.TimesPoint(position);
  haslastposition = true;
}

TMat4 TTire::GetMatrix() const {
  if (!vehicle || !vehicle->parent) return TMat4::Identity();
  // As a pivot below the chassis: at the tire's point, steered, hanging by
  // the travel less the compression, turned by the wheel's spin.
  const TMat4 local = TMat4::FromTranslation(position)
                          .Times(TMat4::FromYaw(angle))
                          .Times(TMat4::FromTranslation({0, -suspensionlength - L_comp_prev, 0}))
                          .Times(TMat4::FromPitch(rotation + rotationfromtorque));
  // Built on the chassis's current mat, unlike the tire forces, which use nextmat.
  return vehicle->parent->mat.Times(local);
}
