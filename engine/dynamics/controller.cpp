/*
 * Moves a cylinder-shaped character body by hand each physics step, while the physics library's
 * own callbacks for it are cleared. Update only records a request (yaw, move and strafe speeds, a
 * jump, an acceleration limit), and Update_ applies it once per step: it accelerates towards the
 * request plus the ground's motion, adds the jump and gravity, snaps down onto ground found by a
 * shape sweep, moves tentatively, then runs collision passes that push the body out of nearby
 * bodies. Contacts steeper than maxslope act as horizontal walls unless a probe finds a ledge to
 * step onto. Velocity is then derived from the distance moved, and a moving ground body's surface
 * speed is carried into the next step.
 */
#include "engine/dynamics/controller.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/physics/collisions.h"
#include "engine/pick/pick.h"
#include "engine/scene/services.h"
#include "engine/scene/world.h"

namespace {

constexpr float kDegrees = 180.0f / 3.14159265358979f;
constexpr float kRadians = 3.14159265358979f / 180.0f;
// Every per-step quantity uses this rate: the acceleration step, gravity, the tentative move and
// the velocity derived from displacement.
constexpr float kStepsPerSecond = 60;
constexpr int kMaxGroundHits = 10;
constexpr int kMaxContacts = 64;
// Shapes closer than this count as touching: a controller set down exactly
// on its ground still finds that ground in the collision passes.
constexpr float kContactSkin = 0.005f;
// How far into a wall contact the controller looks for a ledge to step onto.
constexpr float kStepProbe = 0.1f;

// Set through SetTerrainSolidTest; while null, every point of a terrain counts as solid.
TTerrainSolidFn g_terrainSolid = nullptr;

TEntity* EntityOf(TPhysicsBody* b) { return b ? static_cast<TEntity*>(b->userData) : nullptr; }

void SetTranslation(TMat4& m, const TVec3& t) {
  m.tx = t.x;
  m.ty = t.y;
  m.tz = t.z;
}

// The yaw rotation with `m`'s translation.
TMat4 YawAt(float angle, const TMat4& m) {
  TMat4 r = TMat4::FromRotation(TVec3{0, angle, 0}.ToQuat());
  SetTranslation(r, m.Translation());
  return r;
}

TVec3 Min(const TVec3& a, const TVec3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
TVec3 Max(const TVec3& a, const TVec3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

}  // namespace

// Moves current towards target by at most step without passing it: Inc(5, 4.9, 0.5) gives 5,
// Inc(0, 3, 1) gives 2.
float Inc(float target, float current, float step) {
  if (current < target) return std::min(current + step, target);
  if (current > target) return std::max(current - step, target);
  return current;
}

// Degrees from horizontal of a surface with this normal y: ny 1 gives 0 (flat), ny 0 gives 90
// (wall), ny 0.707 about 45; the clamp keeps asin in its domain when ny drifts just past ±1.
float SlopeOfNormal(float ny) { return 90.0f - std::asin(std::clamp(ny, -1.0f, 1.0f)) * kDegrees; }

bool GroundSearchStandsOn(float ny, float maxslope) { return ny > 0 && SlopeOfNormal(ny) <= maxslope; }

// A slope exactly equal to maxslope passes both tests: the ground search stands on it, yet a
// collision pass takes it as a wall.
bool PassTakesAsWall(float ny, float maxslope) { return SlopeOfNormal(ny) >= maxslope; }

void SetTerrainSolidTest(TTerrainSolidFn test) { g_terrainSolid = test; }

bool TerrainSolidAt(TEntity* terrain, const TVec3& point) {
  // Anything that is not a terrain, and every terrain while no test is set, counts as solid.
  if (!terrain || terrain->GetClass() != CLASS_TERRAIN || !g_terrainSolid) return true;
  return g_terrainSolid(terrain, point);
}

int DynamicsCollisionResponse(TEntity* a, TEntity* b) {
  const int ta = int(a->collisiontype), tb = int(b->collisiontype);
  TCollisionTableService* table = CollisionTableService();
  // The collision table service wins over the global response table when one is present.
  return table ? table->Response(ta, tb) : GetCollisionResponse(ta, tb);
}

void QueueContactEvents(TWorld* world, TEntity* a, TEntity* b, const TVec3& point, const TVec3& normal) {
  if (!world) return;
  // Each receiver gets the normal pointing at itself, as the world's own contacts do.
  auto queue = [&](TEntity* receiver, TEntity* other, float sign) {
    // Only receivers with a collision callback or script get an event, and each event is queued
    // with 0 as its first argument.
    if (!receiver->CollisionCallback && !receiver->UseCollisionScript()) return;
    TCollisionEvent ev;
    ev.entity = receiver;
    ev.other = other;
    ev.position[0] = point.x;
    ev.position[1] = point.y;
    ev.position[2] = point.z;
    ev.normal[0] = normal.x * sign;
    ev.normal[1] = normal.y * sign;
    ev.normal[2] = normal.z * sign;
    world->QueueCollisionEvent(0, ev);
  };
  queue(a, b, 1);
  queue(b, a, -1);
}

// ---------------------------------------------------------------- creation

TController::TController() {
  SetClassKey("Controller");
  // Links the controller into its world's controller list; Free unlinks it through controllerlink.
  if (world) controllerlink = world->controllers.AddFirst(this);
}

TController* TController::Create(float height, float radius, float stepheight, float maxslope) {
  TWorld* w = CurrentWorld();
  // A controller needs a current world with a physics world; otherwise null and no log line.
  if (!w || !w->newtonWorld) return nullptr;
  const float v[4] = {height, radius, stepheight, maxslope};
  for (float f : v)
    if (!std::isfinite(f)) {
      AppLog("CreateController: the sizes and slope must be finite; no controller is made.", kLogWarning);
      return nullptr;
    }
  if (!(height > 0) || !(radius > 0)) {
    AppLog("CreateController: the height and radius must be above 0; no controller is made.", kLogWarning);
    return nullptr;
  }
  auto shape = TShape::CreateCylinder(radius, height);
  if (!shape) return nullptr;
  auto* c = new TController();
  c->height = height;
  c->radius = radius;
  // The 0.01 margin lets a step of exactly the requested height still pass PickGround's strict top
  // test.
  c->stepheight = stepheight + 0.01f;
  c->maxslope = maxslope;
  if (!c->CreateNewtonBody(std::move(shape))) {
    // Free undoes the partly made controller, including its list link, before null is returned.
    c->Free();
    return nullptr;
  }
  // The library never moves a controller: its callbacks do nothing.
  c->Physics()->forceCallback = nullptr;
  c->Physics()->transformCallback = nullptr;
  return c;
}

void TController::Free() {
  // Returns at once when already freed, so a second call does nothing.
  if (!valid) return;
  TList<TEntity>::Remove(controllerlink);
  groundbody = nullptr;
  TBody::Free();
}

// Non-finite or non-positive masses become 0, and Update_ returns at once for mass 0, so such a
// controller never moves.
void TController::SetMass(float m) { mass = std::isfinite(m) && m > 0 ? m : 0; }

TVec3 TController::GetVelocity(int global) { return global ? velocity_ : TFormVectorMat(velocity_, nullptr, &mat); }

void TController::Update(float a, float move, float strafe, float jump, float maxacc, int iters) {
  const float v[5] = {a, move, strafe, jump, maxacc};
  for (float f : v)
    if (!std::isfinite(f)) {
      AppLog("UpdateController: the angle, speeds and acceleration must be finite; the request is unchanged.",
             kLogWarning);
      return;
    }
  angle = a;
  moveinput.z = move;
  moveinput.x = strafe;
  // Between two steps the last angle and speeds win, but the largest jump is kept until Update_
  // consumes it.
  moveinput.y = std::max(moveinput.y, jump);
  maxacceleration = maxacc;
  iterations = iters;
}

// ---------------------------------------------------------------- per step

void TController::Update_() {
  TPhysicsBody* pb = Physics();
  if (mass == 0 || !valid || !world || !world->newtonWorld || !pb) return;
  // The yaw is applied first so the own-axes conversions below use the requested heading.
  mat = YawAt(angle, mat);

  // Horizontal speed towards the request plus the ground's motion, in own axes.
  TVec3 v = TFormVectorMat(velocity_, nullptr, &mat);
  const TVec3 g = TFormVectorMat(groundvelocity, nullptr, &mat);
  // The most the horizontal speed may change per step: a maxacceleration of 30 gives 0.5.
  const float step = maxacceleration / kStepsPerSecond;
  v.x = Inc(moveinput.x + g.x, v.x, step);
  v.z = Inc(moveinput.z + g.z, v.z, step);
  velocity_ = TFormVectorMat(v, &mat, nullptr);

  bool jumping = false;
  if (moveinput.y > 0) {
    velocity_.y += moveinput.y;
    jumping = true;
  }
  moveinput.y = 0;
  if (usegravity != 0) velocity_.y += world->gravity.y / kStepsPerSecond;

  airborne = 1;
  groundbody = nullptr;
  const float l = groundvelocity.Length();
  // The carried ground speed shrinks by 0.1 in length each step: 0.35 becomes 0.25, and anything
  // at or below 0.1 becomes 0.
  if (l > 0) groundvelocity = groundvelocity * (std::max(l - 0.1f, 0.0f) / l);

  // The step starts from nextmat, the pose the previous step placed.
  prevquat = nextquat;
  mat = nextmat;
  prevmat = nextmat;
  position = nextmat.Translation();

  // Snapping is skipped while rising, so a jump can leave the ground.
  if (!(velocity_.y > 0)) AlignToGroundConvex();

  prevposition = mat.Translation();
  // A tentative move by one step of velocity; the passes below push it back out of contacts.
  SetTranslation(mat, prevposition + velocity_ * (1 / kStepsPerSecond));
  pb->SetMatrix(mat);

  for (int pass = 0; pass < iterations; ++pass) {
    direction[0] = direction[1] = TVec3{};
    passSteps_.clear();
    // Candidates come from the body's bounding box widened by 2 on every side.
    const TVec3 lo{aabb.x0 - 2, aabb.y0 - 2, aabb.z0 - 2}, hi{aabb.x1 + 2, aabb.y1 + 2, aabb.z1 + 2};
    others_.clear();
    BodiesInBox(*world->newtonWorld, lo, hi, [&](TPhysicsBody* b) {
      TEntity* e = EntityOf(b);
      if (!e || e == this || e->Hidden()) return;
      // Bodies with response 0 are ignored; the list is gathered before any collision work and
      // reused between passes.
      if (DynamicsCollisionResponse(this, e) != 0) others_.push_back(e);
    });
    for (TEntity* e : others_)
      if (e->valid) UpdateCollision(e);
    // direction[0] holds each axis's most negative correction and direction[1] the most positive,
    // so opposite pushes cancel and same-side ones take the largest: corrections (0.1,0,0) and
    // (-0.03,0,0.02) give (0.07,0,0.02), scaled by hardness.
    direction[0] = (direction[0] + direction[1]) * hardness;
    SetTranslation(mat, mat.Translation() + direction[0]);
    pb->SetMatrix(mat);
  }

  // A jump keeps the controller airborne even if a pass found ground under it.
  if (jumping) airborne = 1;
  velocity_ = (mat.Translation() - prevposition) * kStepsPerSecond;
  // On the ground any upward speed from the passes is dropped, so being pushed out of a slope does
  // not launch the controller.
  if (airborne == 0) velocity_.y = std::min(velocity_.y, 0.0f);
  if (groundbody && groundbody->valid && groundbody->GetMass() > 0) {
    const TVec3 gv = groundbody->GetVelocity(1);
    const TVec3 w = groundbody->GetOmega(1) * kRadians;
    const TVec3 r = collidedWithGroundPosition - groundbody->mat.Translation();
    // The contact point's speed on a moving body: its velocity plus its angular velocity,
    // converted from degrees, crossed with the offset from its centre.
    groundvelocity = gv + w.Cross(r);
  }

  // The controller is recorded as an active body once; isactive stops further calls.
  if (!isactive && world->RecordActiveBody(0, this)) isactive = 1;
  // The yaw shows in the placed matrix too.
  mat = YawAt(angle, mat);
  nextmat = mat;
  nextquat = TVec3{0, angle, 0}.ToQuat();
}

bool TController::Prefilter(TPhysicsBody* body) const {
  TEntity* e = EntityOf(body);
  if (!e || e == this || e->Hidden()) return false;
  // Bodies with stepmode 0 are never ground, and only response 1 counts, though the passes collide
  // with any non-zero response.
  if (TBody* b = AsBody(e); b && b->stepmode == 0) return false;
  return DynamicsCollisionResponse(const_cast<TController*>(this), e) == 1;
}

TRef<TPick> TController::PickGround(const TVec3& start, const TVec3& end) {
  TPhysicsBody* pb = Physics();
  if (!pb || !world || !world->newtonWorld || !shape) return {};
  SweepShape(*world->newtonWorld, *shape, TMat4::FromTranslation(start), end, kMaxGroundHits, &hits_,
             [this](TPhysicsBody* b) { return Prefilter(b); });
  const float y = mat.ty;
  // A hit counts as ground only if strictly below the feet plus stepheight and no lower than the
  // sweep's end feet minus stepextra: centre y 1 with height 2 puts the feet at 0, so stepheight
  // 0.31 gives a top of 0.31.
  const float top = y - height * 0.5f + stepheight;
  const float bottom = end.y - height * 0.5f - stepextra;
  // The highest qualifying hit wins; the start value lies below any real height.
  float best = -8388610.0f;
  const TSweepHit* found = nullptr;
  for (const TSweepHit& h : hits_) {
    TEntity* e = EntityOf(h.body);
    if (!e || !TerrainSolidAt(e, h.position)) continue;  // a hole in a terrain is no ground
    if (!(h.position.y < top) || !(h.position.y >= bottom)) continue;
    if (!GroundSearchStandsOn(h.normal.y, maxslope)) continue;
    if (h.position.y > best) {
      best = h.position.y;
      found = &h;
    }
  }
  if (!found) return {};
  TRef<TPick> pick(new TPick());
  pick->entity = EntityOf(found->body);
  pick->position = found->position;
  pick->normal = found->normal;
  pick->x = found->position.x;
  pick->y = found->position.y;
  pick->z = found->position.z;
  pick->nx = found->normal.x;
  pick->ny = found->normal.y;
  pick->nz = found->normal.z;
  return pick;
}

void TController::AlignToGroundConvex() {
  const TVec3 p = mat.Translation();
  // Sweeps from stepheight above the centre down to stepextra below it, the same window
  // PickGround's limits are measured against.
  TRef<TPick> pick = PickGround({p.x, p.y + stepheight, p.z}, {p.x, p.y - stepextra, p.z});
  if (!pick) return;
  // The centre is set half the height above the ground point.
  mat.ty = pick->y + height * 0.5f;
  airborne = 0;
  velocity_.y = std::max(velocity_.y, 0.0f);
}

bool TController::IsStepOnto(TEntity* other, const TVec3& normal) {
  // One probe per entity per pass: passSteps_ is cleared at the start of each pass.
  for (const auto& [entity, step] : passSteps_)
    if (entity == other) return step;
  // Search for ground a little way into the wall, from where the controller is now.
  TVec3 into{-normal.x, 0, -normal.z};
  // Only the horizontal part of the normal gives the direction; a purely vertical normal leaves
  // the probe where the controller is.
  if (into.Length() > 0) into = into.Normalize() * kStepProbe;
  const TVec3 p = mat.Translation() + into;
  TRef<TPick> pick = PickGround({p.x, p.y + stepheight, p.z}, {p.x, p.y - stepextra, p.z});
  // Only ground of this body above the feet is a ledge; the floor under a wall is not.
  const bool step = pick && pick->entity == other && pick->y > p.y - height * 0.5f + kContactSkin;
  passSteps_.push_back({other, step});
  return step;
}

void TController::UpdateCollision(TEntity* other) {
  TPhysicsBody* pb = Physics();
  TPhysicsBody* ob = static_cast<TPhysicsBody*>(other->newtonBody);
  TBody* otherBody = AsBody(other);
  if (!pb || !ob) return;
  CollideBodies(*world->newtonWorld, pb, ob, kMaxContacts, kContactSkin, &contacts_);
  const int response = DynamicsCollisionResponse(this, other);
  for (const TPairContact& c : contacts_) {
    if (!TerrainSolidAt(other, c.position)) continue;
    QueueContactEvents(world, this, other, c.position, c.normal);
    // Response 2 reports the contact but neither pushes nor moves anything.
    if (response == 2) continue;
    if (otherBody && otherBody->GetMass() > 0)
      otherBody->AddForceAtPoint(c.normal * (-c.penetration * kStepsPerSecond * mass / otherBody->GetMass()),
                                 c.position);
    // Contacts whose plane lies behind the position at the start of the step are ignored.
    if (TPlane::FromPointNormal(c.position, c.normal).DistanceToPoint(position) < 0) continue;
    TVec3 n = c.normal;
    // Downward-facing contacts such as ceilings keep their normal.
    if (n.y >= 0) {
      if (PassTakesAsWall(n.y, maxslope)) {
        if (IsStepOnto(other, c.normal)) continue;  // a ledge: the next ground search lifts the controller onto it
        // A wall is flattened to a horizontal normal so it never lifts the controller.
        n.y = 0;
        if (n.Length() == 0) continue;
        n = n.Normalize();
      } else {
        airborne = 0;
        // Ground pushes straight up whatever its tilt, so standing on a slope does not slide the
        // controller sideways.
        n = TVec3{0, 1, 0};
        if (otherBody) {
          groundbody = otherBody;
          collidedWithGroundPosition = c.position;
        }
      }
    }
    // Contacts without penetration change nothing.
    if (c.penetration != 0) {
      const TVec3 corr = n * c.penetration;
      direction[0] = Min(direction[0], corr);
      direction[1] = Max(direction[1], corr);
    }
  }
}
