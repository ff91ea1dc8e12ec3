#pragma once
// Joints tie a parent body to a child body (a vehicle is a joint with only a
// parent). Ball, hinge, slider, corkscrew and universal joints are Bullet
// constraints; the fixed joint submits its own rows each solve (TUserJoint).
// A joint is attached to both bodies and goes when either body goes.
#include <functional>
#include <memory>

#include "engine/bodies/body.h"
#include "engine/core/object.h"

class btTypedConstraint;
class TWorld;
class TJoint;

using TJointFn = int (*)(TJoint*);

class TJoint : public TObject, public TBodyAttachment {
 public:
  TJoint();  // the engine's reference, dropped by Free
  ~TJoint() override;

  btTypedConstraint* NewtonJoint = nullptr;  // the library's joint; null for none
  TBody* parent = nullptr;
  TBody* child = nullptr;
  TWorld* world = nullptr;
  TObject* userdata = nullptr;  // not owned
  float stiffness = 1.0f;
  TJointFn UpdateMatrixCallback = nullptr;  // called when either body's matrix is updated
  int valid = 1;

  virtual void Free();
  virtual void SetStiffness(float s) { stiffness = s; }
  virtual float GetStiffness() const { return stiffness; }
  // 1: the two joined bodies collide with each other; 0 (the default): they do not.
  virtual void SetCollisionMode(int mode);
  int CollisionMode() const { return collide_; }
  virtual void ConnectLinks();
  // A joint whose force passes `force` (newtons) in a step breaks: it stops
  // holding for good (Broken gives true) until it is freed. 0 or less: never.
  void SetBreakForce(float force);
  bool Broken() const;

  void BodyFreed(TBody* body) override { Free(); }
  void BodyMoved(TBody* body) override {
    if (UpdateMatrixCallback) UpdateMatrixCallback(this);
  }

 protected:
  // Adds the constraint to the parent's physics world.
  void Install(btTypedConstraint* constraint);
  // Ties the joint to its two bodies (the child may be null) and installs the constraint.
  void Join(TBody* parent, TBody* child, btTypedConstraint* constraint);
  void Uninstall();
  int collide_ = 0;
};

class TJointCustom : public TJoint {};

class TJointCustomBall : public TJointCustom {
 public:
  // Cone and twist limits in degrees; the cone is the widest swing away from
  // the pin (180 or more: none), the twist is about the pin.
  void SetLimits(float cone, float twistMin, float twistMax);
  static TJointCustomBall* Create(TBody* parent, TBody* child, const TVec3* pivot, const TVec3* pin);

 private:
  float twistCentre_ = 0;  // radians the child's frame is turned to centre the twist range
};

class TJointCustomSlider : public TJointCustom {
 public:
  // Travel along the pin in units; max < min frees it.
  void SetLimits(float minimum, float maximum);
  static TJointCustomSlider* Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin);
};

class TJointCustom6DOF : public TJointCustom {};

class TJointCustom6DOFHinge : public TJointCustom6DOF {
 public:
  // Degrees; both 0 frees the hinge.
  void SetLimits(float minimum, float maximum);
  // The hinge angle about the pin, degrees.
  float Angle() const;
  static TJointCustom6DOFHinge* Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin);
};

class TJointCorkscrew : public TJoint {
 public:
  static TJointCorkscrew* Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin);
};

class TJointUniversal : public TJoint {
 public:
  static TJointUniversal* Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin0, const TVec3& pin1);
};

// A joint whose rows the engine writes on every solve: each row holds a point
// on the child to a point on the parent along a direction.
class TUserJoint : public TJoint {
 public:
  struct Row {
    TVec3 onChild, onParent, direction;  // world space
    float stiffness = 1;                 // 0..1: share of the error corrected per step
  };
  // Called on every solve with the two bodies' current matrices.
  virtual void SubmitConstraint(const TMat4& parentMatrix, const TMat4& childMatrix, std::vector<Row>& rows) = 0;
  int rowCount = 0;

 protected:
  bool Build(TBody* parent, TBody* child, int rows);
};

class TJointFixed : public TUserJoint {
 public:
  TVec3 childrelativeposition;
  TVec3 childrelativeaxes[3];
  TVec3 parentrelativeaxes[3];
  void SubmitConstraint(const TMat4& parentMatrix, const TMat4& childMatrix, std::vector<Row>& rows) override;
  static TJointFixed* Create(TBody* parent, TBody* child);
};

// Checks shared by every joint's creation; logs and gives false on bad input.
bool JointBodiesOk(const char* command, TBody* parent, TBody* child);
bool FiniteVec(const TVec3& v);
