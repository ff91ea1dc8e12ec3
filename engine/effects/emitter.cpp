/*
 * Runs a fixed pool of particles for each emitter in 1/60 s steps and writes them into a quad
 * stream of positions and colour bytes. Reset sizes every per-particle array from `intensity` and
 * staggers the births; Update then advances each particle through UpdateParticle, rebuilds the
 * emitter's box from the live centres and marks the group altered when the box leaves it or sat on
 * its edge. Tween copies the latest centres into all four vertices of each quad, while the w that
 * ActivateParticle and DeactivateParticle write decides whether a quad shows. ParticleUniformsOf
 * reads the same state for the shader.
 */
#include "engine/effects/emitter.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/group.h"
#include "engine/scene/world.h"

namespace {

// The generator's seed for an emitter's number: the first emitter of a world
// keeps seed 1; the others get a well-mixed seed, since nearby seeds give a
// linear congruential generator proportional first draws.
std::minstd_rand::result_type GeneratorSeed(int number) {
  // Numbers 0 and 1 both give seed 1.
  if (number <= 1) return 1;
  uint32_t z = uint32_t(number) * 0x9E3779B9u;
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  z ^= z >> 16;
  return 1 + z % (std::minstd_rand::modulus - 1);  // 0 is not a valid state
}

}  // namespace

TEmitter::TEmitter() {
  if (world) {
    // The list is walked before this emitter joins it at `kindlink`, so the maximum covers only
    // the others; with no other emitter the number stays 1.
    for (TList<TEntity>::Link n = world->emitters.FirstLink(); n; n = n->next)
      seednumber = std::max(seednumber, static_cast<TEmitter*>(n->value)->seednumber + 1);
  }
  random.seed(GeneratorSeed(seednumber));
  // The seed is set first, so this is the first draw of the emitter's own sequence.
  rotationoffset = Uniform(0, 360);
  SetClassKey("Emitter");
  if (world) kindlink = world->emitters.AddFirst(this);
  useSceneGraph = 1;
  RefreshNode(0);
  if (world && world->root) SetGroup(world->root, 0);
}

TList<TEntity>* TEmitter::KindList(TWorld* w) { return w ? &w->emitters : nullptr; }

TList<TEntity>::Link TEmitter::AddToGroup(TGroup* g) { return g->emitters.AddFirst(this); }

void TEmitter::Free() {
  if (!valid) return;
  TList<TEntity>::Remove(kindlink);
  TEntity::Free();
}

// The seed, generator state and particle arrays are not copied: the copy has its own seed and
// keeps `needsReset` from construction, so its particles are rebuilt on its first Update.
TEntity* TEmitter::Copy(int recursive) {
  auto* e = new TEmitter();
  e->intensity = intensity;
  e->velocity = velocity;
  e->rndvelocity = rndvelocity;
  e->acceleration = acceleration;
  e->area = area;
  e->rotationspeed = rotationspeed;
  e->waver = waver;
  e->lifetime = lifetime;
  e->paused = paused;
  e->radius1 = radius1;
  e->radius2 = radius2;
  e->cyclemode = cyclemode;
  CopyTo(e, recursive);
  return e;
}

void TEmitter::SetVelocity(const TVec3& v, const TVec3* r) {
  velocity = v;
  if (r) rndvelocity = *r;
}

void TEmitter::SetParticleColor(int i, int alphaOnly, uint8_t alpha) {
  for (int k = 0; k < 4; ++k) {
    // Four corners of four bytes each, so corner k of particle i starts at byte (i*4+k)*4; for
    // example i=2, k=1 starts at 36.
    uint8_t* c = &colors[(size_t(i) * 4 + size_t(k)) * 4];
    if (!alphaOnly) {
      c[0] = uint8_t(std::clamp(color.x, 0.0f, 1.0f) * 255);
      c[1] = uint8_t(std::clamp(color.y, 0.0f, 1.0f) * 255);
      c[2] = uint8_t(std::clamp(color.z, 0.0f, 1.0f) * 255);
    }
    c[3] = alpha;
  }
}

void TEmitter::Reset() {
  needsReset = 0;
  // A negative intensity counts as 0, leaving every array empty.
  const int n = std::max(intensity, 0);
  particlePrevPosition.assign(size_t(n) * 3, 0);
  particleNextPosition.assign(size_t(n) * 3, 0);
  particleVelocity.assign(size_t(n) * 3, 0);
  particleLife.assign(size_t(n), 0);
  particleActive.assign(size_t(n), 0);
  particlealpha.resize(size_t(n), 0);
  vertices.assign(size_t(n) * 16, 0);
  colors.assign(size_t(n) * 16, 0);
  for (int i = 0; i < n; ++i) {
    // Every quad starts hidden (w of -1) until its particle is activated.
    for (int k = 0; k < 4; ++k) vertices[(size_t(i) * 4 + size_t(k)) * 4 + 3] = -1.0f;
    SetParticleColor(i, 0, 0);
  }
  for (int i = 0; i < n; ++i) {
    ResetParticle(i);
    // Births are spread over one life: with lifetime 1000 and 4 particles, lives start at -1000,
    // -750, -500 and -250, and UpdateParticle adds a step before it tests for birth.
    particleLife[size_t(i)] = n == 1 ? 0 : float(i) * (float(lifetime) / float(n)) - float(lifetime);
    // Cycle mode 1 fires every particle at once, live and shown from life 0.
    if (cyclemode == 1) {
      particleActive[size_t(i)] = 2;
      ActivateParticle(i);
      particleLife[size_t(i)] = 0;
    }
  }
}

void TEmitter::ResetParticle(int i) {
  TVec3 d(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
  if (d.Length() == 0) d = TVec3(1, 0, 0);
  // A random direction with a length in [0, 1), so the start lies inside an ellipsoid whose
  // half-axes are half of `area`.
  d = d.Normalize() * Uniform(0, 1);
  const TVec3 origin = mat.Translation();
  float* prev = &particlePrevPosition[size_t(i) * 3];
  float* next = &particleNextPosition[size_t(i) * 3];
  prev[0] = origin.x + d.x * area.x * 0.5f;
  prev[1] = origin.y + d.y * area.y * 0.5f;
  prev[2] = origin.z + d.z * area.z * 0.5f;
  std::copy_n(prev, 3, next);
  particlealpha[size_t(i)] = color.w;
  // Directions of zero length stay zero: normalising them would give NaN.
  auto turned = [&](const TVec3& v) {
    const float len = v.Length();
    return len > 0 ? TFormNormal(v, this, nullptr) * len : TVec3(0, 0, 0);
  };
  const TVec3 base = turned(velocity), spread = turned(rndvelocity);
  float* vel = &particleVelocity[size_t(i) * 3];
  // The spread uses absolute values, so each axis jitters in [-s, s) whatever the sign given.
  const float s[3] = {std::fabs(spread.x), std::fabs(spread.y), std::fabs(spread.z)};
  const float b[3] = {base.x, base.y, base.z};
  for (int a = 0; a < 3; ++a) vel[a] = b[a] + (s[a] > 0 ? Uniform(-s[a], s[a]) : 0.0f);
  SetParticleColor(i, 0, 0);
}

void TEmitter::ActivateParticle(int i) {
  // Cycle mode 1 gives corners w 0..3; otherwise w is 4i+k, for example 14 for corner 2 of
  // particle 3.
  for (int k = 0; k < 4; ++k) vertices[(size_t(i) * 4 + size_t(k)) * 4 + 3] = float(cyclemode == 1 ? k : 4 * i + k);
}

void TEmitter::DeactivateParticle(int i) {
  for (int k = 0; k < 4; ++k) vertices[(size_t(i) * 4 + size_t(k)) * 4 + 3] = -1.0f;
}

// Returns 1 only for a particle that moved this step. A particle whose life runs out returns to
// waiting at life 0, and on the next step is born again, or is hidden and retired when the emitter
// is paused or in cycle mode 1.
int TEmitter::UpdateParticle(int i) {
  float& life = particleLife[size_t(i)];
  uint8_t& state = particleActive[size_t(i)];
  life += kStepMs;
  const float r = std::max(radius1, radius2);
  if (life >= float(lifetime)) {
    life = 0;
    state = 0;
    return 0;
  }
  float fade = 1 - life / float(lifetime);
  // Below 0.05 the fade drops quadratically yet meets the linear line at 0.05; a fade of 0.025
  // becomes 0.0125.
  if (fade < 0.05f) fade = fade * fade / 0.05f;
  SetParticleColor(i, 1, uint8_t(std::clamp(fade * particlealpha[size_t(i)], 0.0f, 1.0f) * 255));
  if (life <= 0) return 0;
  if (state == 0) {
    if (paused || cyclemode == 1) {
      DeactivateParticle(i);
      state = 1;
    } else {
      state = 2;
      ResetParticle(i);
      ActivateParticle(i);
    }
  }
  if (state != 2) return 0;
  float* prev = &particlePrevPosition[size_t(i) * 3];
  float* next = &particleNextPosition[size_t(i) * 3];
  float* vel = &particleVelocity[size_t(i) * 3];
  std::copy_n(next, 3, prev);
  const float acc[3] = {acceleration.x, acceleration.y, acceleration.z};
  // Waver and acceleration are per second, so each is divided by 60 for one step; velocity changes
  // before position, so the new velocity moves the particle at once.
  const float w = std::fabs(waver) / 60.0f;
  for (int a = 0; a < 3; ++a) {
    vel[a] += acc[a] / 60.0f + (w > 0 ? Uniform(-w, w) : 0.0f);
    next[a] += vel[a] / 60.0f;
  }
  // `aabbStarted` is cleared in Update, so the first live particle restarts the box and the rest
  // only widen it, each padded by the larger radius.
  if (!aabbStarted) {
    aabb.x0 = next[0] - r, aabb.y0 = next[1] - r, aabb.z0 = next[2] - r;
    aabb.x1 = next[0] + r, aabb.y1 = next[1] + r, aabb.z1 = next[2] + r;
    aabbStarted = 1;
  } else {
    aabb.x0 = std::min(aabb.x0, next[0] - r), aabb.y0 = std::min(aabb.y0, next[1] - r);
    aabb.z0 = std::min(aabb.z0, next[2] - r), aabb.x1 = std::max(aabb.x1, next[0] + r);
    aabb.y1 = std::max(aabb.y1, next[1] + r), aabb.z1 = std::max(aabb.z1, next[2] + r);
  }
  return 1;
}

void TEmitter::Update() {
  // Tested before the box is rebuilt, so a box that shrinks away from the group's edge still
  // alters the group.
  const bool onEdge = group && aabb.IsOnEdge(group->aabb);
  if (needsReset) Reset();
  aabbStarted = 0;
  int live = 0;
  for (int i = 0; i < int(particleLife.size()); ++i) live += UpdateParticle(i);
  // A cycle-mode-1 emitter frees itself once none of its particles is live.
  if (cyclemode == 1 && live == 0) {
    // The world walks a counted copy of its emitter list: freeing here (and
    // with it any child emitter) leaves the rest of its walk sound.
    Free();
    return;
  }
  // With no live particle the box keeps its bounds from the previous step.
  aabb.Update();
  RefreshNode(0);
  if (group && (onEdge || aabb.x0 < group->aabb.x0 || aabb.y0 < group->aabb.y0 || aabb.z0 < group->aabb.z0 ||
                aabb.x1 > group->aabb.x1 || aabb.y1 > group->aabb.y1 || aabb.z1 > group->aabb.z1))
    group->altered = 1;
}

void TEmitter::CatchUp() {
  // lifetime/60+1 steps, for example 17 for a lifetime of 1000; the loop stops early when a step
  // frees the emitter.
  for (int s = 0; s < lifetime / 60 + 1 && valid; ++s) Update();
}

void TEmitter::Tween() {
  for (size_t i = 0; i < particleLife.size(); ++i)
    for (int k = 0; k < 4; ++k) std::copy_n(&particleNextPosition[i * 3], 3, &vertices[(i * 4 + size_t(k)) * 4]);
}

int TEmitter::VisibleQuads() const {
  int n = 0;
  // One quad per 16 floats, judged by the w of its first vertex.
  for (size_t q = 0; q * 16 < vertices.size(); ++q) n += vertices[q * 16 + 3] >= 0;
  return n;
}

TParticleUniforms ParticleUniformsOf(const TEmitter& e) {
  TParticleUniforms u;
  u.particlecount = float(std::max(e.intensity, 0));
  u.rotationspeed = e.rotationspeed;
  u.rotationoffset = e.rotationoffset;
  // A life of 0 or less and an emitter without particles would divide by 0:
  // such emitters show nothing, their cycle stays 0 and the tick is the life.
  const float life = e.lifetime > 0 ? float(e.lifetime) : 1.0f;
  const float first = e.particleLife.empty() ? 0.0f : e.particleLife[0];
  const float steps = e.world ? e.world->accumulatedPhysicsSteps : 0.0f;
  // For example, a first life of -1000, 2000 accumulated steps and a life of 1000 give a cycle of
  // 1; 4 particles give a tick of 250.
  u.particlecycle = e.particleLife.empty() ? 0.0f : (first + steps) / life;
  u.particletick = e.intensity > 0 ? life / float(e.intensity) : life;
  u.particleradius[0] = e.radius1;
  u.particleradius[1] = e.radius2;
  return u;
}

// ---- commands ------------------------------------------------------------------------

TEmitter* CreateEmitter(int intensity, int lifetime, const TVec3* velocity, int mode, TEntity* parent) {
  // Particles are built on the first Update, since a new emitter still has `needsReset` set;
  // without a velocity the particles start at one unit per second along +y.
  auto* e = new TEmitter();
  e->intensity = std::max(intensity, 0);
  e->velocity = velocity ? *velocity : TVec3(0, 1, 0);
  e->lifetime = lifetime;
  e->cyclemode = mode;
  if (parent) e->SetParent(parent, 0);
  return e;
}
void PauseEmitter(TEmitter* e) { e->Pause(); }
void ResumeEmitter(TEmitter* e) { e->Resume(); }
int EmitterPaused(TEmitter* e) { return e->paused; }
void ResetEmitter(TEmitter* e) { e->Reset(); }
void SetEmitterAcceleration(TEmitter* e, const TVec3& a) { e->SetAccelerationf(a.x, a.y, a.z); }
void SetEmitterRadius(TEmitter* e, float r1, float r2) { e->SetRadius(r1, r2); }
void SetEmitterArea(TEmitter* e, const TVec3& a) { e->SetArea(a); }
void SetEmitterRotationSpeed(TEmitter* e, float s) { e->SetRotationSpeed(s); }
void SetEmitterWaver(TEmitter* e, float w) { e->SetWaver(w); }
void SetEmitterVelocity(TEmitter* e, const TVec3& v, const TVec3* r) { e->SetVelocity(v, r); }
