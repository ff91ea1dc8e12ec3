#pragma once
// TController: a character controller. An upright cylinder that the engine
// moves by its own rules each physics step (walk, strafe, jump, stand on
// ground, step up ledges, slide along walls and steep slopes, ride moving
// bodies, push movable ones). The physics library only casts its shape,
// collides it with other shapes and finds bodies in a box; it never makes
// contacts for a controller itself.
#include <vector>

#include "engine/bodies/body.h"
#include "engine/physics/queries.h"

class TPick;

class TController : public TBody {
 public:
  TController();
  // A new controller in the current world; null without one or with a height
  // or radius that is not a positive finite number.
  static TController* Create(float height, float radius, float stepheight, float maxslope);

  TList<TEntity>::Link controllerlink = nullptr;  // in the world's `controllers`
  TVec3 velocity_;
  int airborne = 0;
  TVec3 direction[2];  // per-axis minimum and maximum correction of one pass
  float maxslope = 45;
  float hardness = 1;
  int iterations = 1;
  float stepheight = 0.501f;
  TVec3 prevposition;
  float height = 2.0f;
  float radius = 0.5f;
  float stepextra = 0.05f;
  TBody* groundbody = nullptr;
  TVec3 collidedWithGroundPosition;
  TVec3 groundvelocity;
  TVec3 moveinput;  // x strafe, y pending jump speed, z forward (own axes)
  float maxacceleration = 0.5f;
  float angle = 0;

  // Stores the request for the coming steps; the jump is used by the next step.
  void Update(float angle, float move, float strafe, float jump, float maxacceleration, int iterations);
  int IsAirborne() const { return airborne; }
  // One physics step; nothing while the mass is 0.
  void Update_();
  void AlignToGroundConvex();
  void UpdateCollision(TEntity* other);
  // The highest walkable ground hit by casting the shape from start to end; null for none.
  TRef<TPick> PickGround(const TVec3& start, const TVec3& end);

  // TBody / TEntity
  void Free() override;
  int GetClass() const override { return CLASS_CONTROLLER; }
  TVec3 GetVelocity(int global) override;
  // The mass is the controller's own; the physics body stays massless.
  void SetMass(float m) override;
  float GetMass() const override { return mass; }
  void UpdateStep() override { Update_(); }
  bool CollidesBySweeping() const override { return true; }

 private:
  bool Prefilter(TPhysicsBody* body) const;
  // Whether a wall contact with `other` is a ledge the ground search would
  // stand on just beyond the contact (decided once per body and pass). Such a
  // contact does not push the controller back, so that the next step's ground
  // search lifts it onto the ledge.
  bool IsStepOnto(TEntity* other, const TVec3& normal);
  std::vector<std::pair<TEntity*, bool>> passSteps_;
  std::vector<TEntity*> others_;  // scratch lists, kept between steps
  std::vector<TPairContact> contacts_;
  std::vector<TSweepHit> hits_;
};

// Increment `current` towards `target` by at most `step`.
float Inc(float target, float current, float step);
// Slope of ground with this normal, degrees from level: 90 - asin(ny).
float SlopeOfNormal(float ny);
// The ground search stands on a normal pointing up whose slope is at most
// maxslope; a collision pass takes a slope of maxslope or more as a wall.
bool GroundSearchStandsOn(float ny, float maxslope);
bool PassTakesAsWall(float ny, float maxslope);

// The terrain layer answers whether a point of a terrain is solid (not in a
// hidden tile). Controllers and tires ignore contacts where it says no.
using TTerrainSolidFn = bool (*)(TEntity* terrain, const TVec3& point);
void SetTerrainSolidTest(TTerrainSolidFn test);
bool TerrainSolidAt(TEntity* terrain, const TVec3& point);

// The collision table's entry for two entities' collision types.
int DynamicsCollisionResponse(TEntity* a, TEntity* b);
// Queues a contact event for each of the two that listens (thread 0's queue).
void QueueContactEvents(TWorld* world, TEntity* a, TEntity* b, const TVec3& point, const TVec3& normal);
