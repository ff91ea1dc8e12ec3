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

// One contact of a pair under test. The process may change the material
// values; returning 0 rejects the contact.
struct TPhysicsContact {
    TPhysicsBody* body0 = nullptr;
    TPhysicsBody* body1 = nullptr;
    TVec3 position;     // world space
    TVec3 normal;       // world space, pointing from body1 towards body0
    TVec3 force;        // last applied contact force (impulse / step)
    float normalSpeed = 0;  // approach speed along the normal
    float elasticity = 0;
    float softness = 0;
    float staticFriction[2] = {0.9f, 0.9f};
    float kineticFriction[2] = {0.5f, 0.5f};
    int thread = 0;
};

using TPairFilterFn = std::function<int(TPhysicsBody* body0, TPhysicsBody* body1, int thread)>;
using TPhysicsContactFn = std::function<int(TPhysicsContact& contact)>;

// Nearest hit of a ray or sweep.
struct TPhysicsHit {
    TPhysicsBody* body = nullptr;
    void* userData = nullptr;  // the body's entity
    TVec3 position;
    TVec3 normal;
    float fraction = 1;
};

class TPhysicsShape {
public:
    static std::shared_ptr<TPhysicsShape> Box(const TVec3& size);
    static std::shared_ptr<TPhysicsShape> Sphere(float radius);
    static std::shared_ptr<TPhysicsShape> Cylinder(float radius, float height);  // along local Y
    static std::shared_ptr<TPhysicsShape> ConvexHull(const std::vector<TVec3>& points);
    // Shares the tree's triangle data; the tree must outlive the shape.
    static std::shared_ptr<TPhysicsShape> Tree(std::shared_ptr<TCollisionTree> tree);
    ~TPhysicsShape();
    btCollisionShape* Native() const { return shape_; }

private:
    TPhysicsShape() = default;
    btCollisionShape* shape_ = nullptr;
    std::shared_ptr<TCollisionTree> tree_;
    std::vector<btCollisionShape*> owned_;
};

class TPhysicsBody {
public:
    // Mass 0 makes a static body.
    static TPhysicsBody* Create(TPhysicsWorld* world, std::shared_ptr<TPhysicsShape> shape, float mass);
    ~TPhysicsBody();  // removes the body from its world
    void* userData = nullptr;  // the entity; null = no entity
    float elasticity = 0.4f, softness = 0.1f, staticFriction = 0.9f, kineticFriction = 0.5f;
    // The matrix may carry scale; the body takes its rotation and translation.
    void SetMatrix(const TMat4& m);
    TMat4 GetMatrix() const;
    void SetVelocity(const TVec3& v);
    TVec3 GetVelocity() const;
    TVec3 GetOmega() const;
    void SetMass(float mass);
    float Mass() const { return mass_; }
    // Called once per step for every body that moved, with its new matrix.
    std::function<void(TPhysicsBody*, const TMat4&, int thread)> transformCallback;
    // Called once per step before integration; apply forces here.
    std::function<void(TPhysicsBody*, float timestep, int thread)> forceCallback;
    void AddForce(const TVec3& f);
    btRigidBody* Native() const { return body_; }
    TPhysicsWorld* World() const { return world_; }

private:
    friend class TPhysicsWorld;
    TPhysicsBody() = default;
    TPhysicsWorld* world_ = nullptr;
    std::shared_ptr<TPhysicsShape> shape_;
    btRigidBody* body_ = nullptr;
    struct MotionState;
    MotionState* motion_ = nullptr;
    float mass_ = 0;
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
    void SetFrictionModel(int model);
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
    int platform_ = 0;
    TVec3 min_{-4096, -500, -4096}, max_{4096, 500, 4096};
    long long steps_ = 0;
    friend struct Impl;
};
