#pragma once
// Queries that report every hit instead of the nearest one, for code that
// makes its own contacts (character controllers, vehicle tires): a shape
// cast, the contacts of two bodies' shapes, and the bodies in a box.
#include <functional>
#include <vector>

#include "engine/core/math.h"

class TPhysicsBody;
class TPhysicsWorld;
class TShape;

struct TSweepHit {
  TPhysicsBody* body = nullptr;
  TVec3 position;  // world space
  TVec3 normal;    // world space, from the hit body towards the cast shape
  float fraction = 1;
};

// Casts a convex shape placed by `start` (rotation and translation) to the
// translation `end`, keeping its rotation. Collects at most `maxHits` hits on
// bodies `accept` lets through, in the order the library reports them.
// False when the shape is not convex (nothing is cast).
bool SweepShape(const TPhysicsWorld& world, const TShape& shape, const TMat4& start, const TVec3& end, int maxHits,
                std::vector<TSweepHit>* hits, const std::function<bool(TPhysicsBody*)>& accept);

struct TPairContact {
  TVec3 position;     // world space, on the second body
  TVec3 normal;       // unit, pointing from the second body towards the first
  float penetration;  // depth of overlap, >= 0
};

// Contacts of body `a`'s shape with body `b`'s, each at its current place, at
// most `maxContacts`. Points that are apart by less than `skin` count as
// touching (penetration 0).
int CollideBodies(const TPhysicsWorld& world, TPhysicsBody* a, TPhysicsBody* b, int maxContacts, float skin,
                  std::vector<TPairContact>* contacts);

// Calls `visit` for every body whose box overlaps the box lo..hi.
void BodiesInBox(const TPhysicsWorld& world, const TVec3& lo, const TVec3& hi,
                 const std::function<void(TPhysicsBody*)>& visit);
