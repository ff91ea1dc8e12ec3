// Particle emitters: an entity owning a fixed number of particles whose
// centres are simulated in fixed 1/60 s steps; each particle is drawn as a
// quad of four identical vertices whose w tells the vertex shader the corner.
#pragma once

#include <random>
#include <vector>

#include "engine/scene/entity.h"

class TCamera;

class TEmitter : public TEntity {
 public:
  static constexpr float kStepMs = 16.666666f;

  int intensity = 0;
  std::vector<float> particlePrevPosition, particleNextPosition;  // 3 per particle, world space
  std::vector<float> particleLife;                                // ms; negative: not yet born
  std::vector<uint8_t> particleActive;                            // 0 waiting, 1 retired, 2 live
  std::vector<float> particleVelocity;                            // units per second
  TVec3 area{0, 0, 0}, velocity{0, 0, 0}, acceleration{0, 0, 0}, rndvelocity{0, 0, 0};
  float rotationspeed = 1.0f;
  float waver = 0.0001f;
  int lifetime = 1000;
  int paused = 0;
  int aabbStarted = 0;
  int tweenTicks = -1;  // no update yet: the first draw places the vertices
  float radius1 = 0.01f, radius2 = 0.05f;
  int cyclemode = 0;
  int needsReset = 1;
  float rotationoffset = 0;
  std::vector<float> particlealpha;
  // The quad stream: 4 vertices (x, y, z, w) and 4 colours (r, g, b, a bytes) per particle.
  std::vector<float> vertices;
  std::vector<uint8_t> colors;
  // Each emitter draws from its own sequence; a linear congruential one is
  // plenty for particle jitter and cheap at several draws per particle a step.
  // `seednumber` is one more than the largest of the world's other emitters
  // when this one is made, so emitters and their copies never share a
  // sequence, and a program that makes its emitters in the same order sees
  // the same particles on every run.
  int seednumber = 1;
  std::minstd_rand random{1};

  TEmitter();
  int GetClass() const override { return CLASS_EMITTER; }
  TList<TEntity>* KindList(TWorld* w) override;
  TList<TEntity>::Link AddToGroup(TGroup* group) override;
  void UpdateAABB() override {}
  void Free() override;
  TEntity* Copy(int recursive) override;
  void Reset() override;
  void UpdateStep() override { Update(); }
  void Tween() override;

  int IsPaused() const { return paused; }
  void CatchUp();
  void Update();
  int UpdateParticle(int i);
  void ActivateParticle(int i);
  void DeactivateParticle(int i);
  void ResetParticle(int i);
  void Pause() { paused = 1; }
  void Resume() { paused = 0; }
  void SetRadius(float r1, float r2) { radius1 = r1, radius2 = r2; }
  void SetVelocity(const TVec3& v, const TVec3* random);
  void SetWaver(float value) { waver = value; }
  void SetArea(const TVec3& v) { area = v; }
  void SetRotationSpeed(float value) { rotationspeed = value; }
  void SetAccelerationf(float x, float y, float z) { acceleration = TVec3(x, y, z); }
  void SetAcceleration(const float* v) { acceleration = TVec3(v[0], v[1], v[2]); }
  // Quads whose vertices are visible (w not negative).
  int VisibleQuads() const;

 private:
  // Uniform in [lo, hi): 24 of the generator's bits as the fraction.
  float Uniform(float lo, float hi) {
    const float unit = float(random() >> 7) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * unit;
  }
  void SetParticleColor(int i, int alphaOnly, uint8_t alpha);
};

// The uniforms an emitter gives the particle shader when it is drawn.
struct TParticleUniforms {
  float particlecount = 0, rotationspeed = 0, particlecycle = 0, particletick = 0;
  float particleradius[2] = {0, 0};
  float rotationoffset = 0;
};
// Finite for every emitter, also one without particles or with a life of 0 or less.
TParticleUniforms ParticleUniformsOf(const TEmitter& emitter);

#include "engine/effects/commands.h"
