#pragma once
// The engine's narrow rigid-body interface. The solver is Bullet's; nothing
// here simulates anything itself. One TPhysicsWorld per TWorld; bodies carry
// their entity as user data (null = no entity); a pair filter runs for every
// overlapping pair on every step; each contact of a pair goes through the
// contact process one by one and may be changed or rejected.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/math.h"
#include "engine/physics/shape.h"

class btDiscreteDynamicsWorld;
class btCollisionShape;
class btRigidBody;
class TCollisionTree;
class TPhysicsBody;
class TPhysicsWorld;

// Fixed step of the world update.
inline constexpr float kPhysicsTimeStep = 0.016666668f;

// Whether the physics library can be used (remembered after the first answer).
bool PhysicsLibraryCheck();
// Tests replace the answer; an empty function restores the real check.
void SetPhysicsLibraryOverride(std::function<bool()> check);

// One contact of a pair under test, and the material it will be solved
// with. The contact process may change any material value; returning 0
// rejects the contact. Friction direction 0 runs along the sliding motion
// (or an arbitrary tangent at rest), direction 1 across it.
struct TPhysicsContact {
  TPhysicsBody* body0 = nullptr;
  TPhysicsBody* body1 = nullptr;
  TVec3 position;         // world space
  TVec3 normal;           // world space, pointing from body1 towards body0
  TVec3 force;            // last applied contact force (impulse / step)
  float normalSpeed = 0;  // approach speed along the normal
  float elasticity = 0;   // restitution, 0..1
  float softness = 0;     // 0 rigid .. 1 soft
  float staticFriction[2] = {0.9f, 0.9f};
  float kineticFriction[2] = {0.5f, 0.5f};
  float slideSpeed = 0;  // tangential speed at the contact; above kStaticSlideSpeed kinetic friction applies
  int thread = 0;
};

// Below this tangential speed (units per second) a contact holds with its
// static friction, above it slides with its kinetic friction.
inline constexpr float kStaticSlideSpeed = 0.05f;

// The pair filter's answers: reject the pair; let it collide with each
// contact through the contact process; or let it collide quietly, its
// contacts solved with the pair's materials without the contact process
// (nothing in the pair wants to see or change them).
inline constexpr int kPairReject = 0, kPairCollide = 1, kPairCollideQuietly = 2;
using TPairFilterFn = std::function<int(TPhysicsBody* body0, TPhysicsBody* body1, int thread)>;
using TPhysicsContactFn = std::function<int(TPhysicsContact& contact)>;

// A contact as the solver took it in a step: where it was and the friction
// coefficient each of its two directions was given.
struct TSolvedContact {
  TVec3 position;
  float friction[2] = {0, 0};
};

// Nearest hit of a ray or sweep.
struct TPhysicsHit {
  TPhysicsBody* body = nullptr;
  void* userData = nullptr;  // the body's entity
  TVec3 position;
  TVec3 normal;
  float fraction = 1;
};

// Older builders kept for the surface and scene code; each wraps a TShape.
class TPhysicsShape {
 public:
  static std::shared_ptr<TPhysicsShape> Box(const TVec3& size);
  static std::shared_ptr<TPhysicsShape> Sphere(float radius);
  static std::shared_ptr<TPhysicsShape> Cylinder(float radius, float height);  // along local Y
  static std::shared_ptr<TPhysicsShape> ConvexHull(const std::vector<TVec3>& points);
  static std::shared_ptr<TPhysicsShape> Tree(std::shared_ptr<TCollisionTree> tree);
  static std::shared_ptr<TPhysicsShape> Wrap(std::shared_ptr<TShape> shape);
  btCollisionShape* Native() const;
  const std::shared_ptr<TShape>& Shape() const { return shape_; }

 private:
  std::shared_ptr<TShape> shape_;
};

class TPhysicsBody {
 public:
  // Mass 0 makes a static body; shapes that cannot carry mass (trees) stay
  // static whatever the mass. Null without a world or shape.
  static TPhysicsBody* Create(TPhysicsWorld* world, std::shared_ptr<TShape> shape, float mass);
  static TPhysicsBody* Create(TPhysicsWorld* world, std::shared_ptr<TPhysicsShape> shape, float mass);
  ~TPhysicsBody();  // removes the body from its world
  TPhysicsBody(const TPhysicsBody&) = delete;
  TPhysicsBody& operator=(const TPhysicsBody&) = delete;

  void* userData = nullptr;  // the entity; null = no entity
  // Contact material. Elasticities and softnesses of the two sides multiply;
  // friction direction 0 takes body0's frictions, direction 1 body1's.
  float elasticity = 0.4f, softness = 0.1f, staticFriction = 0.9f, kineticFriction = 0.5f;
  // Set by an owner that gives the body a material (every engine body, a
  // terrain too). Without one a side takes the other side's material values
  // in its place; when neither has one, each keeps its own.
  bool ownMaterial = false;

  // The matrix may carry scale; the body takes its rotation and translation.
  // It places the shape's origin, wherever the centre of mass lies.
  void SetMatrix(const TMat4& m);
  TMat4 GetMatrix() const;
  // Velocity of the centre of mass; angular velocity in radians per second.
  void SetVelocity(const TVec3& v);
  TVec3 GetVelocity() const;
  void SetOmega(const TVec3& w);
  TVec3 GetOmega() const;
  TVec3 GetVelocityAtPoint(const TVec3& worldPoint) const;
  // Mass with the shape's exact inertia (density uniform).
  void SetMass(float mass);
  float Mass() const { return mass_; }
  // Centre of mass in the shape's own space: the shape's centroid unless
  // set; the body spins about it.
  void SetMassCenter(const TVec3& c);
  TVec3 MassCenter() const;
  // Principal moments of inertia (mass included) and their axes in the
  // shape's own space (columns of a rotation).
  TVec3 PrincipalInertia() const;
  TMat4 PrincipalAxes() const;
  // Forces and torques (world space) for the coming step only. Added
  // between steps they wake the body; from the force callback (which runs
  // for awake bodies only) they do not, so resting bodies can fall asleep.
  void AddForce(const TVec3& f);
  void AddTorque(const TVec3& t);
  void AddForceAtPoint(const TVec3& f, const TVec3& worldPoint);
  // Linear damping as Bullet's (0..1 per second); angular at least 0.0001.
  void SetDamping(float linear, float angular);
  void SetAutoSleep(bool on);
  // Freezing puts the body to sleep on request. Frozen is true from Freeze
  // until the body wakes (Unfreeze, a push, a collision); a body that fell
  // asleep by itself is not frozen.
  void Freeze();
  void Unfreeze();
  bool Frozen() const;
  // Continuous collision for fast bodies.
  void SetSweptCollision(bool on);
  bool SweptCollision() const { return swept_; }
  // Lift and drag from a fluid below `plane`, for this step: lift is
  // density * |gravity| * submerged volume against gravity at the submerged
  // centroid; drag is viscosity * displaced fluid mass (density * wet
  // volume) against the velocity, and the same share of the angular
  // momentum against the spin. Returns the wet part.
  TSubmerged ApplyBuoyancy(const TPlane& plane, float fluidDensity, const TVec3& gravity, float linearViscosity,
                           float angularViscosity);
  // World box of the body as the library has it now.
  void Bounds(TVec3* lo, TVec3* hi) const;
  // Scales the angular velocity without waking the body.
  void ScaleOmega(float factor);

  // Called once per step for every body that moved, with its new matrix.
  std::function<void(TPhysicsBody*, const TMat4&, int thread)> transformCallback;
  // Called once per step before integration; apply forces here.
  std::function<void(TPhysicsBody*, float timestep, int thread)> forceCallback;
  const std::shared_ptr<TShape>& Shape() const { return shape_; }
  btRigidBody* Native() const { return body_; }
  TPhysicsWorld* World() const { return world_; }

 private:
  friend class TPhysicsWorld;
  TPhysicsBody() = default;
  void Rebuild();
  void WakeOutsideStep();
  TPhysicsWorld* world_ = nullptr;
  size_t slot_ = 0;  // place in the world's body list
  std::shared_ptr<TShape> shape_;
  // The shape's Bullet object as it was when the body was made.
  std::shared_ptr<const void> nativeOwner_;
  btCollisionShape* native_ = nullptr;
  btRigidBody* body_ = nullptr;
  struct MotionState;
  MotionState* motion_ = nullptr;
  struct Frame;
  Frame* frame_ = nullptr;  // shape space -> centre-of-mass space, and the wrapper shape
  float mass_ = 0;
  bool massCenterSet_ = false;
  TVec3 massCenter_;
  bool swept_ = false;
  bool frozen_ = false;
};

class TPhysicsWorld {
 public:
  // Null when the library check says no.
  static TPhysicsWorld* Create();
  ~TPhysicsWorld();  // destroys remaining bodies' native objects too
  TPhysicsWorld(const TPhysicsWorld&) = delete;
  TPhysicsWorld& operator=(const TPhysicsWorld&) = delete;

  void SetSolverModel(int model);  // 0 exact ... n adaptive: solver iterations
  int SolverModel() const { return solverModel_; }
  // Both models solve two friction directions per contact (each with its
  // own coefficients); the model is kept for callers that read it back.
  void SetFrictionModel(int model);
  int FrictionModel() const { return frictionModel_; }
  void SetPlatformArchitecture(int mode) { platform_ = mode; }
  void SetThreadsCount(int count) {}  // one thread always
  int GetThreadsCount() const { return 1; }
  // Bodies leaving this box stop simulating. An empty, inverted or
  // non-finite box is refused (false, with a warning).
  bool SetWorldSize(const TVec3& minCorner, const TVec3& maxCorner);
  TVec3 WorldMin() const { return min_; }
  TVec3 WorldMax() const { return max_; }
  int DefaultGroupID() const { return 0; }
  void SetGravity(const TVec3& g);
  void SetPairFilter(TPairFilterFn filter) { pairFilter_ = std::move(filter); }
  void SetContactProcess(TPhysicsContactFn process) { contactProcess_ = std::move(process); }
  // Exactly one step of `timestep` seconds (the engine passes 1/60).
  void Update(float timestep);
  void InvalidateCache();
  long long StepCount() const { return steps_; }
  int BodyCount() const;
  // While on, every step keeps the contacts its solver took (off by default:
  // it costs a copy per contact).
  void RecordSolvedContacts(bool on);
  const std::vector<TSolvedContact>& SolvedContacts() const;

  // Nearest body hit by the segment from->to.
  bool RayCast(const TVec3& from, const TVec3& to, TPhysicsHit* hit,
               const std::function<bool(TPhysicsBody*)>& accept = {}) const;
  // Nearest hit of a thin cylinder (axis along the sweep) of the given
  // radius swept from->to: a thick ray.
  bool SweepCylinder(const TVec3& from, const TVec3& to, float radius, TPhysicsHit* hit,
                     const std::function<bool(TPhysicsBody*)>& accept = {}) const;

  btDiscreteDynamicsWorld* Native() const;

  // Internal: runs from the dispatcher for every overlapping pair.
  struct Impl;
  Impl* impl() const { return impl_; }

 private:
  TPhysicsWorld() = default;
  friend class TPhysicsBody;
  Impl* impl_ = nullptr;
  TPairFilterFn pairFilter_;
  TPhysicsContactFn contactProcess_;
  int solverModel_ = 1;
  int frictionModel_ = 0;
  int platform_ = 0;
  TVec3 min_{-4096, -500, -4096}, max_{4096, 500, 4096};
  long long steps_ = 0;
  friend struct Impl;
};
