#include "engine/dynamics/joint.h"

#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/ConstraintSolver/btConeTwistConstraint.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include <algorithm>

#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/scene/world.h"

namespace {

constexpr float kRadians = 3.14159265358979f / 180.0f;

btVector3 B(const TVec3& v) { return btVector3(v.x, v.y, v.z); }

btTransform Rigid(const TMat4& m) {
  btTransform t;
  t.setFromOpenGLMatrix(m.Normalize().Pointer());
  return t;
}

// A world frame in the rigid body's own (centre-of-mass) space.
btTransform InBody(const btRigidBody* b, const TMat4& frame) { return b->getWorldTransform().inverse() * Rigid(frame); }

// A right-handed frame at the pivot whose axis `axis` (1 x, 3 z) runs along
// the pin. (A frame with a mirrored axis would turn Bullet's angle limits
// inside out.)
TMat4 FrameAt(const TVec3& pin, int axis, const TVec3& pivot) {
  const TVec3 a = pin.Normalize();
  const TVec3 helper = std::fabs(a.y) < 0.9f ? TVec3{0, 1, 0} : TVec3{1, 0, 0};
  const TVec3 b = helper.Cross(a).Normalize();  // square to the pin
  const TVec3 c = a.Cross(b);
  TVec3 x = a, y = b, z = c;           // x along the pin
  if (axis == 3) x = b, y = c, z = a;  // z along the pin
  TMat4 m = TMat4::Identity();
  m.ix = x.x, m.iy = x.y, m.iz = x.z;
  m.jx = y.x, m.jy = y.y, m.jz = y.z;
  m.kx = z.x, m.ky = z.y, m.kz = z.z;
  m.tx = pivot.x, m.ty = pivot.y, m.tz = pivot.z;
  return m;
}

btRigidBody* Rb(TBody* b) { return b && b->Physics() ? b->Physics()->Native() : nullptr; }

// Rows written by the owning joint on every solve.
class TUserConstraint : public btTypedConstraint {
 public:
  TUserConstraint(TUserJoint* joint, btRigidBody& child, btRigidBody& parent, int rows)
      : btTypedConstraint(FIXED_CONSTRAINT_TYPE, child, parent), joint_(joint), rows_(rows) {}

  void getInfo1(btConstraintInfo1* info) override {
    info->m_numConstraintRows = rows_;
    info->nub = 6 - rows_;
  }

  void getInfo2(btConstraintInfo2* info) override {
    TPhysicsBody* child = joint_->child ? joint_->child->Physics() : nullptr;
    TPhysicsBody* parent = joint_->parent ? joint_->parent->Physics() : nullptr;
    if (!child || !parent) return;
    rows.clear();
    joint_->SubmitConstraint(parent->GetMatrix(), child->GetMatrix(), rows);
    const btVector3 comA = m_rbA.getCenterOfMassPosition(), comB = m_rbB.getCenterOfMassPosition();
    const int n = std::min<int>(rows_, int(rows.size()));
    for (int i = 0; i < n; ++i) {
      const TUserJoint::Row& r = rows[i];
      const btVector3 d = B(r.direction).normalized();
      const btVector3 pA = B(r.onChild), pB = B(r.onParent);
      const btVector3 angA = (pA - comA).cross(d), angB = (pB - comB).cross(d);
      const int s = i * info->rowskip;
      for (int k = 0; k < 3; ++k) {
        info->m_J1linearAxis[s + k] = d[k];
        info->m_J1angularAxis[s + k] = angA[k];
        info->m_J2linearAxis[s + k] = -d[k];
        info->m_J2angularAxis[s + k] = -angB[k];
      }
      // Close the gap between the two points along the row, a share per step.
      info->m_constraintError[s] = info->fps * info->erp * r.stiffness * (pB - pA).dot(d);
      info->m_lowerLimit[s] = -SIMD_INFINITY;
      info->m_upperLimit[s] = SIMD_INFINITY;
      info->cfm[s] = 0;
    }
  }

  void setParam(int, btScalar, int) override {}
  btScalar getParam(int, int) const override { return 0; }

 private:
  TUserJoint* joint_;
  int rows_;
  std::vector<TUserJoint::Row> rows;
};

}  // namespace

bool FiniteVec(const TVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool JointBodiesOk(const char* command, TBody* parent, TBody* child) {
  auto fail = [&](const char* why) {
    AppLog(std::string(command) + ": " + why + "; no joint is made.", kLogWarning);
    return false;
  };
  if (!parent || !parent->valid || !child || !child->valid) return fail("both bodies must be live bodies");
  if (parent == child) return fail("a body cannot be joined to itself");
  if (!Rb(parent) || !Rb(child)) return fail("a body has no physics body");
  if (parent->world != child->world || !parent->world || !parent->world->newtonWorld)
    return fail("the bodies are not in one physics world");
  return true;
}

// ---------------------------------------------------------------- TJoint

TJoint::TJoint() {
  AddRef();
  world = CurrentWorld();
}

TJoint::~TJoint() { Uninstall(); }

void TJoint::Install(btTypedConstraint* c) {
  NewtonJoint = c;
  if (world && world->newtonWorld) world->newtonWorld->Native()->addConstraint(c, collide_ == 0);
}

void TJoint::Uninstall() {
  if (!NewtonJoint) return;
  // A body held still by the joint may have fallen asleep: wake both, so
  // that the freed bodies move on at once.
  NewtonJoint->getRigidBodyA().activate(true);
  NewtonJoint->getRigidBodyB().activate(true);
  if (world && world->newtonWorld) world->newtonWorld->Native()->removeConstraint(NewtonJoint);
  delete NewtonJoint;
  NewtonJoint = nullptr;
}

void TJoint::Free() {
  if (!valid) return;
  TRef<TJoint> keep(this);
  valid = 0;
  Uninstall();
  if (parent) parent->DetachJoint(this);
  if (child) child->DetachJoint(this);
  parent = child = nullptr;
  world = nullptr;
  userdata = nullptr;
  UpdateMatrixCallback = nullptr;
  Release();  // the engine's reference
}

void TJoint::Join(TBody* p, TBody* c, btTypedConstraint* constraint) {
  parent = p;
  child = c;
  world = p->world;
  Install(constraint);
  ConnectLinks();
}

void TJoint::ConnectLinks() {
  if (parent) parent->AttachJoint(this);
  if (child) child->AttachJoint(this);
}

void TJoint::SetCollisionMode(int mode) {
  collide_ = mode != 0;
  if (!NewtonJoint || !world || !world->newtonWorld) return;
  // Bullet reads the flag when the constraint is added.
  world->newtonWorld->Native()->removeConstraint(NewtonJoint);
  world->newtonWorld->Native()->addConstraint(NewtonJoint, collide_ == 0);
}

void TJoint::SetBreakForce(float force) {
  if (!NewtonJoint || !std::isfinite(force)) return;
  NewtonJoint->setBreakingImpulseThreshold(force > 0 ? force * kPhysicsTimeStep : SIMD_INFINITY);
}

bool TJoint::Broken() const { return NewtonJoint && !NewtonJoint->isEnabled(); }

// ---------------------------------------------------------------- ball

TJointCustomBall* TJointCustomBall::Create(TBody* parent, TBody* child, const TVec3* pivot, const TVec3* pin) {
  if (!JointBodiesOk("CreateJointBall", parent, child)) return nullptr;
  const TVec3 p = pivot ? *pivot : parent->mat.Translation();
  TVec3 n = pin ? *pin : parent->mat.Translation() - child->mat.Translation();
  if (!FiniteVec(p) || !FiniteVec(n)) {
    AppLog("CreateJointBall: the pivot and pin must be finite; no joint is made.", kLogWarning);
    return nullptr;
  }
  if (n.Length() == 0) n = TVec3{0, -1, 0};  // bodies at one place: any pin serves
  // The twist is about the frame's x axis, along the pin; the swing is a
  // true cone about it, of any width (no Euler angles that lock at 90).
  const TMat4 frame = FrameAt(n, 1, p);
  btRigidBody* a = Rb(child);
  btRigidBody* b = Rb(parent);
  auto* c = new btConeTwistConstraint(*a, *b, InBody(a, frame), InBody(b, frame));
  c->setLimit(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);  // free until limits are set
  auto* j = new TJointCustomBall();
  j->Join(parent, child, c);
  return j;
}

void TJointCustomBall::SetLimits(float cone, float twistMin, float twistMax) {
  auto* c = static_cast<btConeTwistConstraint*>(NewtonJoint);
  if (!valid || !c) return;
  if (!std::isfinite(cone) || !std::isfinite(twistMin) || !std::isfinite(twistMax)) {
    AppLog("SetBallJointLimits: the limits must be finite; they are unchanged.", kLogWarning);
    return;
  }
  // A cone of 180 degrees or more leaves every direction open.
  const float swing = std::fabs(cone) >= 180 ? BT_LARGE_FLOAT : std::fabs(cone) * kRadians;
  // The library's twist limit is symmetric: the child's frame is turned to
  // the middle of the range, and the half range is the limit. A range wider
  // than a full turn, or one whose maximum is below its minimum, is free.
  float span = BT_LARGE_FLOAT, centre = 0;
  if (twistMax >= twistMin && twistMax - twistMin < 360) {
    span = (twistMax - twistMin) * 0.5f * kRadians;
    centre = (twistMax + twistMin) * 0.5f * kRadians;
  }
  const btTransform turn(btQuaternion(btVector3(1, 0, 0), twistCentre_ - centre));
  c->setFrames(c->getAFrame() * turn, c->getBFrame());
  twistCentre_ = centre;
  c->setLimit(swing, swing, span);
}

// ---------------------------------------------------------------- hinge

TJointCustom6DOFHinge* TJointCustom6DOFHinge::Create(TBody* parent, TBody* child, const TVec3& pivot,
                                                     const TVec3& pin) {
  if (!JointBodiesOk("CreateJointHinge", parent, child)) return nullptr;
  if (!FiniteVec(pivot) || !FiniteVec(pin) || pin.Length() == 0) {
    AppLog("CreateJointHinge: the pivot and pin must be finite and the pin not zero; no joint is made.", kLogWarning);
    return nullptr;
  }
  // Bullet's hinge turns about its frame's Z axis.
  const TMat4 frame = FrameAt(pin, 3, pivot);
  btRigidBody* a = Rb(child);
  btRigidBody* b = Rb(parent);
  auto* c = new btHingeConstraint(*a, *b, InBody(a, frame), InBody(b, frame), false);
  auto* j = new TJointCustom6DOFHinge();
  j->Join(parent, child, c);
  return j;
}

void TJointCustom6DOFHinge::SetLimits(float minimum, float maximum) {
  auto* c = static_cast<btHingeConstraint*>(NewtonJoint);
  if (!valid || !c) return;
  if (!std::isfinite(minimum) || !std::isfinite(maximum)) {
    AppLog("SetHingeJointLimits: the limits must be finite; they are unchanged.", kLogWarning);
    return;
  }
  if (minimum == 0 && maximum == 0)
    c->setLimit(1, -1);  // lower above upper: no limit
  else
    c->setLimit(minimum * kRadians, maximum * kRadians);
}

float TJointCustom6DOFHinge::Angle() const {
  auto* c = static_cast<btHingeConstraint*>(NewtonJoint);
  return c ? const_cast<btHingeConstraint*>(c)->getHingeAngle() / kRadians : 0;
}

// ---------------------------------------------------------------- slider, corkscrew

namespace {

btSliderConstraint* MakeSlider(const char* command, TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin) {
  if (!JointBodiesOk(command, parent, child)) return nullptr;
  if (!FiniteVec(pivot) || !FiniteVec(pin) || pin.Length() == 0) {
    AppLog(std::string(command) + ": the pivot and pin must be finite and the pin not zero; no joint is made.",
           kLogWarning);
    return nullptr;
  }
  const TMat4 frame = FrameAt(pin, 1, pivot);  // Bullet's slider runs along its frame's X axis
  btRigidBody* a = Rb(child);
  btRigidBody* b = Rb(parent);
  auto* c = new btSliderConstraint(*a, *b, InBody(a, frame), InBody(b, frame), true);
  c->setLowerLinLimit(1);  // free travel until limits are set
  c->setUpperLinLimit(-1);
  return c;
}

}  // namespace

TJointCustomSlider* TJointCustomSlider::Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin) {
  btSliderConstraint* c = MakeSlider("CreateJointSlider", parent, child, pivot, pin);
  if (!c) return nullptr;
  c->setLowerAngLimit(0);  // no turning about the pin
  c->setUpperAngLimit(0);
  auto* j = new TJointCustomSlider();
  j->Join(parent, child, c);
  return j;
}

void TJointCustomSlider::SetLimits(float minimum, float maximum) {
  auto* c = static_cast<btSliderConstraint*>(NewtonJoint);
  if (!valid || !c) return;
  if (!std::isfinite(minimum) || !std::isfinite(maximum)) {
    AppLog("SetSliderJointLimits: the limits must be finite; they are unchanged.", kLogWarning);
    return;
  }
  if (maximum >= minimum) {
    // Bullet measures the parent's travel against the child: the other way round.
    c->setLowerLinLimit(-maximum);
    c->setUpperLinLimit(-minimum);
  } else {
    c->setLowerLinLimit(1);
    c->setUpperLinLimit(-1);
  }
}

TJointCorkscrew* TJointCorkscrew::Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin) {
  btSliderConstraint* c = MakeSlider("CreateJointCorkscrew", parent, child, pivot, pin);
  if (!c) return nullptr;
  c->setLowerAngLimit(1);  // turns freely about the pin as it slides
  c->setUpperAngLimit(-1);
  auto* j = new TJointCorkscrew();
  j->Join(parent, child, c);
  return j;
}

// ---------------------------------------------------------------- universal

TJointUniversal* TJointUniversal::Create(TBody* parent, TBody* child, const TVec3& pivot, const TVec3& pin0,
                                         const TVec3& pin1) {
  if (!JointBodiesOk("CreateJointUniversal", parent, child)) return nullptr;
  TVec3 a0 = pin0, a1 = pin1;
  if (FiniteVec(a0) && FiniteVec(a1) && a0.Length() > 0) {
    a0 = a0.Normalize();
    a1 = a1 - a0 * a1.Dot(a0);  // Bullet needs the two pins square to each other
  }
  if (!FiniteVec(pivot) || !FiniteVec(a0) || !FiniteVec(a1) || a0.Length() == 0 || a1.Length() < 1e-6f) {
    AppLog("CreateJointUniversal: the pivot and pins must be finite and the pins not parallel; no joint is made.",
           kLogWarning);
    return nullptr;
  }
  // Frame: x along pin 0, y along pin 1; turning about z is what the joint stops.
  a1 = a1.Normalize();
  const TVec3 a2 = a0.Cross(a1);
  TMat4 frame = TMat4::Identity();
  frame.ix = a0.x, frame.iy = a0.y, frame.iz = a0.z;
  frame.jx = a1.x, frame.jy = a1.y, frame.jz = a1.z;
  frame.kx = a2.x, frame.ky = a2.y, frame.kz = a2.z;
  frame.tx = pivot.x, frame.ty = pivot.y, frame.tz = pivot.z;
  btRigidBody* a = Rb(child);
  btRigidBody* b = Rb(parent);
  auto* c = new btGeneric6DofSpring2Constraint(*a, *b, InBody(a, frame), InBody(b, frame), RO_XYZ);
  c->setLinearLowerLimit(btVector3(0, 0, 0));
  c->setLinearUpperLimit(btVector3(0, 0, 0));
  c->setLimit(3, 1, -1);  // free about pin 0
  c->setLimit(4, 1, -1);  // free about pin 1
  c->setLimit(5, 0, 0);
  auto* j = new TJointUniversal();
  j->Join(parent, child, c);
  return j;
}

// ---------------------------------------------------------------- user rows, fixed

bool TUserJoint::Build(TBody* p, TBody* c, int rows) {
  rowCount = rows;
  Join(p, c, new TUserConstraint(this, *Rb(c), *Rb(p), rows));
  return true;
}

TJointFixed* TJointFixed::Create(TBody* parent, TBody* child) {
  if (!JointBodiesOk("CreateJointFixed", parent, child)) return nullptr;
  auto* j = new TJointFixed();
  const TMat4 pm = parent->Physics()->GetMatrix(), cm = child->Physics()->GetMatrix();
  j->childrelativeposition = TFormPointMat(cm.Translation(), nullptr, &pm);
  const TVec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    j->childrelativeaxes[i] = TFormVectorMat(axes[i], nullptr, &cm);
    j->parentrelativeaxes[i] = TFormVectorMat(axes[i], nullptr, &pm);
  }
  j->Build(parent, child, 6);
  return j;
}

void TJointFixed::SubmitConstraint(const TMat4& m0, const TMat4& m1, std::vector<Row>& rows) {
  const TVec3 a = m0.TimesPoint(childrelativeposition);
  const TVec3 o0 = m0.Translation(), o1 = m1.Translation();
  const TVec3 dirs[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const TVec3& d : dirs) rows.push_back({o1, a, d, stiffness});
  // Orientation: points far out along the remembered axes must stay together.
  constexpr float kLever = 5000;
  const TVec3 p0 = o0 + m0.TimesVector(parentrelativeaxes[0]).Normalize() * kLever;
  const TVec3 c0 = o1 + m1.TimesVector(childrelativeaxes[0]).Normalize() * kLever;
  rows.push_back({c0, p0, m0.J().Normalize(), stiffness});
  rows.push_back({c0, p0, m0.K().Normalize(), stiffness});
  const TVec3 p1 = o0 + m0.TimesVector(parentrelativeaxes[1]).Normalize() * kLever;
  const TVec3 c1 = o1 + m1.TimesVector(childrelativeaxes[1]).Normalize() * kLever;
  rows.push_back({c1, p1, m0.K().Normalize(), stiffness});
}
