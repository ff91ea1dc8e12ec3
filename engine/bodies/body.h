#pragma once
// TBody: an entity simulated by the physics layer. It owns one physics body
// made from a collision shape, keeps its contact material, accumulates the
// forces and torques handed to the library once per step, and takes its
// matrix back after each world update (tweened between the last two steps
// when the update runs slower than the physics).
#include <memory>
#include <string>
#include <vector>

#include "engine/core/resources.h"
#include "engine/physics/physics.h"
#include "engine/physics/shape.h"
#include "engine/scene/entity.h"

class TBody;
class TSurface;

// Something tied to bodies (a joint): each body it holds tells it when the
// body goes, so it can let go of the physics objects first, and when the
// body's matrix is updated.
class TBodyAttachment {
 public:
  virtual ~TBodyAttachment() = default;
  virtual void BodyFreed(TBody* body) = 0;
  virtual void BodyMoved(TBody* body) {}
};

// A ".phy" file shared by every body made from it; the last body frees it.
class TBodyRef : public TResource {
 public:
  static const TResourceKind kKind;
  TBodyRef() : TResource(kKind) {}
  std::shared_ptr<TShape> shape;
  std::string path;
  TBody* Instance(TEntity* parent);
  void Free() override;
};

class TBody : public TEntity {
 public:
  TBody();
  ~TBody() override;
  // A new body in the current world with the shape (null shape: a pivot
  // body without extent); null when there is no world or physics world.
  static TBody* Create(std::shared_ptr<TShape> shape, TEntity* parent = nullptr);

  TVec3 velocity, omega;  // last read back; omega in radians per second
  TVec3 force, torque;    // for the next step, world space; torque in degree units
  int updateTicks = 0;
  TVec3 centerofmass;
  TMat4 prevmat, nextmat;
  TMat4 resetmatrix = TMat4::Identity();
  std::string path;
  std::shared_ptr<TShape> shape;
  int pushable = 0;
  TBodyRef* reference = nullptr;
  int isactive = 0;
  int localOrientationUpdateRequired = 0;
  int stepmode = 1;
  TQuat prevquat, nextquat;
  int buoyant = 1;
  float buoyancyoffset = 0;
  float elasticity = 0.3f, softness = 0.5f, staticfriction = 0.5f, kineticfriction = 0.5f;
  // Joints attached to the body, newest first.
  std::vector<TBodyAttachment*> joints;

  TPhysicsBody* Physics() const { return static_cast<TPhysicsBody*>(newtonBody); }
  bool CreateNewtonBody(std::shared_ptr<TShape> s);

  // Frees every attached joint.
  void ClearJoints();
  void AttachJoint(TBodyAttachment* joint);
  void DetachJoint(TBodyAttachment* joint);

  virtual float GetMass() const;
  virtual void SetMass(float m);
  void SetMassCenter(const TVec3& c);
  void SetFriction(float s, float k);
  void SetElasticity(float e);
  void SetSoftness(float s);
  void SetDamping(float linear, float angular);
  void SetAutoSleepMode(int mode);
  void Freeze();
  void Unfreeze();
  int Frozen() const;
  int Active() const;
  // Remembers the present matrix as the one Reset returns to; a model also
  // tells its script.
  virtual void Fix() { resetmatrix = mat; }
  void SetVelocity(const TVec3& v, int global);
  void SetOmega(const TVec3& degrees, int global);
  void SetForce(const TVec3& v, int global);
  void SetTorque(const TVec3& v, int global);
  void AddForce(const TVec3& v, int global);
  void AddTorque(const TVec3& v, int global);
  void AddForceAtPoint(const TVec3& f, const TVec3& point);
  TVec3 GetVelocityAtPoint(const TVec3& point) const;
  virtual TVec3 GetVelocity(int global);
  TVec3 GetOmega(int global);  // degrees per second
  TVec3 CalcVelocity(const TVec3& target, float factor) const;
  TVec3 CalcOmega(const TQuat& target, float time) const;
  void SetSweptCollisionMode(int mode);
  int GetSweptCollisionMode() const;
  // Nearest hit of the segment on this body alone; false when it misses.
  bool RayCastBody(const TVec3& p0, const TVec3& p1, TVec3* result) const;
  // Centre of mass in world space.
  TVec3 WorldMassCenter() const;
  // Whether the world has a fluid for this body, and its surface plane now
  // (the world's hook, or its plane raised by this body's wave).
  bool FluidPlane(TPlane* plane) const;
  // Height of the fluid surface straight above or below the body's origin;
  // 0 without a fluid.
  float GetBuoyancyPlaneHeight() const;

  // TEntity
  void Free() override;
  int GetClass() const override { return CLASS_BODY; }
  int UpdateLocalAABB() override;
  TList<TEntity>::Link AddToGroup(TGroup* g) override;
  TList<TEntity>* KindList(TWorld* w) override;
  void SetCallback(void* function, int id) override;
  void UpdateMatrix(int updateChildren) override;
  void SetNewtonBodyMatrix() override;
  void DoUpdateMatrixStuff() override;
  TEntity* Copy(int recursive) override;
  void CopyTo(TEntity* copy, int recursive) override;
  void Tween() override;
  bool PlaceFromSimulation() override;
  void FinishActive() override;
  void Reset() override;

 private:
  void ApplyForceAndTorque(TPhysicsBody* pb);
  void TakeTransform(const TMat4& m, int thread);

 protected:
  // Hands the contact material to the physics body: a body always has one of
  // its own. A kind that makes its physics body itself calls it.
  void PushMaterial();
};

// Callback id of the collision filter.
inline constexpr int CALLBACK_COLLISIONFILTER = 101;

// The entity as a body, or null.
TBody* AsBody(TEntity* e);

#include "engine/bodies/commands.h"
