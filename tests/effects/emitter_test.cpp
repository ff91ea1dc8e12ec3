// Particle emitters: the simulation step by step, and their drawing read back.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/effects/emitter.h"
#include "engine/effects/module.h"
#include "tests/render/fixture.h"

namespace render_test {
namespace {

class Emitters : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    EffectsModuleInit();
  }
  // A deterministic emitter: no spawn area, no random velocity, no waver.
  TEmitter* Plain(int intensity, int lifetime, const TVec3& velocity, int mode = 0) {
    TEmitter* e = CreateEmitter(intensity, lifetime, &velocity, mode, nullptr);
    const TVec3 zero(0, 0, 0);
    SetEmitterVelocity(e, velocity, &zero);
    SetEmitterWaver(e, 0);
    return e;
  }
  static TVec3 Centre(TEmitter* e, int i) {
    const float* p = &e->particleNextPosition[size_t(i) * 3];
    return {p[0], p[1], p[2]};
  }
};

TEST_F(Emitters, CentresFollowVelocityAndAccelerationStepByStep) {
  TEmitter* e = Plain(1, 1000, {0, 1, 0});
  PositionEntity(e, {1, 2, 3}, 1);
  SetEmitterAcceleration(e, {0, -6, 0});
  for (int n = 1; n <= 10; ++n) {
    e->Update();
    // Born on the first step; velocity gains a / 60 each step before moving v / 60.
    const float y = 2 + (float(n) - 0.1f * float(n * (n + 1)) / 2) / 60;
    const TVec3 c = Centre(e, 0);
    EXPECT_NEAR(c.x, 1, 1e-5f);
    EXPECT_NEAR(c.y, y, 1e-4f) << "step " << n;
    EXPECT_NEAR(c.z, 3, 1e-5f);
  }
  EXPECT_EQ(e->VisibleQuads(), 1);
  // Box: the centre grown by the larger radius.
  EXPECT_NEAR(e->aabb.y1 - e->aabb.y0, 2 * 0.05f, 1e-5f);
  // The velocity is turned with the emitter.
  TEmitter* turned = Plain(1, 1000, {0, 0, 2});
  RotateEntity(turned, {0, 90, 0}, 1);
  turned->Update();
  const TVec3 c = Centre(turned, 0);
  EXPECT_NEAR(std::fabs(c.x), 2.0f / 60, 1e-4f);
  EXPECT_NEAR(c.z, 0, 1e-4f);
}

TEST_F(Emitters, BirthsSpreadOverOneLifetimeAndFadeAtTheEnd) {
  TEmitter* e = Plain(4, 1010, {0, 1, 0});
  e->Reset();
  const float lives[] = {-1010, -757.5f, -505, -252.5f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(e->particleLife[size_t(i)], lives[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e->vertices[size_t(i) * 16 + 3], -1.0f);
  // The last particle is born first, in step 16; then the quads carry 4 i + k.
  int steps = 0;
  while (e->VisibleQuads() == 0) e->Update(), ++steps;
  EXPECT_EQ(steps, 16);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(e->vertices[(3 * 4 + size_t(k)) * 4 + 3], float(12 + k));
  // Alpha bytes against life: 30 steps after birth half the life is gone;
  // in the last 5 % of the life the fade is squared.
  TEmitter* one = Plain(1, 1000, {0, 0, 0});
  struct Case {
    int steps;
    int alpha;
  } cases[] = {{30, 127}, {57, 12}, {58, 5}};  // fades 0.5, 0.05, 0.0333 (-> 0.0222)
  int done = 0;
  for (const Case& c : cases) {
    for (; done < c.steps; ++done) one->Update();
    EXPECT_NEAR(one->colors[3], c.alpha, 1) << c.steps;
  }
}

TEST_F(Emitters, ZeroSpreadStaysFiniteAndRandomSpreadStaysInItsBox) {
  struct Case {
    TVec3 velocity, spread, area;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, {1, 0, 0}, {2, 4, 0}},
      {{0, 3, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    TEmitter* e = CreateEmitter(50, 500, &c.velocity, 1, nullptr);
    SetEmitterVelocity(e, c.velocity, &c.spread);
    SetEmitterArea(e, c.area);
    SetEmitterWaver(e, 0);
    e->Update();
    const float speedLimit = c.velocity.Length() + c.spread.Length() * std::sqrt(3.0f);
    for (int i = 0; i < 50; ++i) {
      const TVec3 p = Centre(e, i);
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
      EXPECT_LE(std::fabs(p.x), c.area.x / 2 + speedLimit / 60 + 1e-5f);
      EXPECT_LE(std::fabs(p.z), c.area.z / 2 + speedLimit / 60 + 1e-5f);
    }
    FreeEntity(e);
  }
}

// Emitters side by side (and copies) must not move alike, yet a program that
// makes its emitters in the same order must see the same particles again.
TEST_F(Emitters, EachEmitterAndCopyDrawsItsOwnRandomSequence) {
  const TVec3 up(0, 1, 0), spread(1, 1, 1), area(1, 0, 1);
  auto make = [&](float x) {
    TEmitter* e = CreateEmitter(8, 500, &up, 1, nullptr);
    SetEmitterVelocity(e, up, &spread);
    SetEmitterArea(e, area);
    PositionEntity(e, {x, 0, 0}, 1);
    return e;
  };
  // Particle centres relative to the emitter after a few steps.
  auto offsets = [](TEmitter* e) {
    for (int n = 0; n < 5; ++n) e->Update();
    std::vector<float> out;
    for (int i = 0; i < 8; ++i) {
      const TVec3 c = Centre(e, i) - EntityPosition(e, 1);
      out.insert(out.end(), {c.x, c.y, c.z});
    }
    return out;
  };
  TEmitter* a = make(0);
  TEmitter* b = make(10);
  auto* copy = static_cast<TEmitter*>(CopyEntity(a, 0));
  PositionEntity(copy, {-10, 0, 0}, 1);
  const float offsetA = a->rotationoffset;
  EXPECT_NE(a->rotationoffset, b->rotationoffset);
  EXPECT_NE(a->rotationoffset, copy->rotationoffset);
  EXPECT_NE(b->rotationoffset, copy->rotationoffset);
  const std::vector<float> pa = offsets(a), pb = offsets(b), pc = offsets(copy);
  EXPECT_NE(pa, pb);
  EXPECT_NE(pa, pc);
  EXPECT_NE(pb, pc);
  // A fresh start in the same order repeats the first emitter exactly.
  FreeEntity(a), FreeEntity(b), FreeEntity(copy);
  TEmitter* again = make(0);
  EXPECT_EQ(again->rotationoffset, offsetA);
  EXPECT_EQ(offsets(again), pa);
  // A new emitter never takes the sequence of one still alive, even after
  // an older one was freed.
  TEmitter* second = make(10);
  TEmitter* third = make(20);
  FreeEntity(second);
  TEmitter* fourth = make(30);
  EXPECT_NE(fourth->rotationoffset, third->rotationoffset);
  EXPECT_NE(fourth->rotationoffset, again->rotationoffset);
  FreeEntity(again), FreeEntity(third), FreeEntity(fourth);
}

TEST_F(Emitters, BurstsFreeThemselvesWithoutBreakingTheWorldsLoop) {
  TEmitter* a = Plain(5, 110, {0, 1, 0}, 1);
  TEmitter* b = Plain(5, 110, {0, 1, 0}, 1);
  TEmitter* steady = Plain(2, 1000, {0, 1, 0});
  TRef<TEntity> holdA(a), holdB(b);
  int steps = 0;
  while (a->valid && steps < 100) UpdateWorld(1), ++steps;
  EXPECT_EQ(steps, 7);  // the common life passes 110 ms in the seventh step
  EXPECT_FALSE(b->valid);
  EXPECT_EQ(world->emitters.Count(), 1);
  UpdateWorld(1);
  EXPECT_TRUE(steady->valid);
  EXPECT_NEAR(steady->particleLife[0], -1000 + 8 * TEmitter::kStepMs, 1e-2f);
}

// Emitters freed by another emitter's step, later in the world's walk: a
// child that goes with its burst parent, and one a free callback takes along.
// Neither is held by the test, so only the walk keeps them alive.
int gFreed = 0;
TEntity* gAlsoFree = nullptr;

TEST_F(Emitters, EmittersFreedByAnotherInsideTheWorldsLoopAreSkipped) {
  gFreed = 0;
  auto counted = [](TEntity*) { ++gFreed; };
  // Kind lists are filled at the front, so those made first are walked last.
  TEmitter* steady = Plain(2, 1000, {0, 1, 0});
  TEmitter* child = Plain(3, 1000, {0, 1, 0});
  TEmitter* other = Plain(3, 1000, {0, 1, 0});
  TEmitter* burst = Plain(4, 50, {0, 1, 0}, 1);
  EntityParent(child, burst, 1);
  gAlsoFree = other;
  SetEntityCallback(child, reinterpret_cast<void*>(+counted), CALLBACK_FREE);
  SetEntityCallback(other, reinterpret_cast<void*>(+counted), CALLBACK_FREE);
  SetEntityCallback(burst, reinterpret_cast<void*>(+[](TEntity*) {
                      ++gFreed;
                      FreeEntity(gAlsoFree);
                    }),
                    CALLBACK_FREE);
  for (int s = 0; s < 5; ++s) UpdateWorld(1);  // the burst's life passes 50 ms in the third step
  EXPECT_EQ(gFreed, 3);
  ASSERT_EQ(world->emitters.Count(), 1u);
  EXPECT_EQ(world->emitters.First(), steady);
  EXPECT_NEAR(steady->particleLife[0], -1000 + 5 * TEmitter::kStepMs, 1e-2f);
}

TEST_F(Emitters, PausedEmittersRetireTheirParticlesUntilReset) {
  TEmitter* e = Plain(10, 200, {0, 1, 0});
  for (int s = 0; s < 12; ++s) e->Update();
  EXPECT_EQ(e->VisibleQuads(), 10);
  PauseEmitter(e);
  EXPECT_EQ(EmitterPaused(e), 1);
  for (int s = 0; s < 13; ++s) e->Update();
  EXPECT_EQ(e->VisibleQuads(), 0);
  // With no live particle a step leaves the box where the last ones were.
  const TAABB box = e->aabb;
  e->Update();
  EXPECT_EQ(e->aabb.y0, box.y0);
  EXPECT_EQ(e->aabb.y1, box.y1);
  EXPECT_GT(box.y1, 0.1f);
  ResumeEmitter(e);
  for (int s = 0; s < 13; ++s) e->Update();
  EXPECT_EQ(e->VisibleQuads(), 10);  // retired particles are born again once their life comes round
  ResetEmitter(e);
  EXPECT_EQ(e->VisibleQuads(), 0);
}

TEST_F(Emitters, DrawsOneSpotPerLiveParticle) {
  AmbientLight({1, 1, 1});
  TCamera* cam = LookingCamera({0.6f, 0, -4}, {0.6f, 0, 0});
  CameraRange(cam, 0.1f, 100);
  TEmitter* e = Plain(3, 600, {3, 0, 0});
  EntityColor(e, {1, 0, 0, 1});
  SetEmitterRadius(e, 0.15f, 0.15f);
  for (int s = 0; s < 37; ++s) e->Update();
  ASSERT_EQ(e->VisibleQuads(), 3);
  const Image img = Frame();
  img.Dump("emitter_spots");
  int spots = 0;
  for (int i = 0; i < 3; ++i) {
    const TVec3 s = ScreenOf(cam, Centre(e, i));
    const TVec3 c = img.At(s);
    spots += c.x > 150 && c.z < 100;
  }
  EXPECT_EQ(spots, 3);
  // Between the spots the background shows.
  const TVec3 gap = ScreenOf(cam, (Centre(e, 1) + Centre(e, 2)) * 0.5f);
  EXPECT_LT(img.At(gap).x, 100);
  EXPECT_GT(img.At(gap).z, 150);
}

TEST_F(Emitters, EmptyAndLifelessEmittersStepAndDrawCleanly) {
  struct Case {
    int intensity, lifetime, quads;
  } cases[] = {{0, 1000, 0}, {-5, 1000, 0}, {4, 0, 0}, {4, -100, 0}, {1, 1000, 1}};
  AmbientLight({1, 1, 1});
  LookingCamera({0, 0, -4}, {0, 0, 0});
  std::vector<TEmitter*> made;
  for (const Case& c : cases) {
    TEmitter* e = Plain(c.intensity, c.lifetime, {0, 1, 0});
    for (int s = 0; s < 3; ++s) e->Update();
    EXPECT_EQ(e->intensity, std::max(c.intensity, 0));
    EXPECT_EQ(e->VisibleQuads(), c.quads) << c.intensity << " " << c.lifetime;
    const TParticleUniforms u = ParticleUniformsOf(*e);
    for (float v : {u.particlecount, u.particlecycle, u.particletick})
      EXPECT_TRUE(std::isfinite(v)) << c.intensity << " " << c.lifetime;
    made.push_back(e);
  }
  Frame();  // draws each without a GL error
  // The cycle of a live emitter: the first particle's life over the lifetime.
  const TParticleUniforms u = ParticleUniformsOf(*made.back());
  EXPECT_NEAR(u.particlecycle, 3 * TEmitter::kStepMs / 1000, 1e-4f);
  EXPECT_EQ(u.particletick, 1000);
}

TEST_F(Emitters, TheMaterialDecidesWhetherAndHowTheParticlesDraw) {
  AmbientLight({1, 1, 1});
  TCamera* cam = LookingCamera({0, 0, -4}, {0, 0, 0});
  CameraRange(cam, 0.1f, 100);
  TEmitter* e = Plain(1, 10000, {0, 0, 0});
  EntityColor(e, {1, 0, 0, 1});
  SetEmitterRadius(e, 0.3f, 0.3f);
  e->Update();
  TMaterial* m = CreateMaterial();
  struct Case {
    const char* what;
    bool painted;
    int zsort, blend;
    bool drawn, blueKept;
  } cases[] = {
      {"no material", false, 0, 0, true, false},
      {"not sorted by depth", true, 0, 2, false, true},
      {"sorted, additive", true, 1, 2, true, true},
      {"sorted, opaque", true, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    m->reference->zsort = c.zsort;
    m->reference->blendmode = c.blend;
    PaintEntity(e, c.painted ? m : nullptr, 0);
    const TVec3 p = Frame().At(ScreenOf(cam, {0, 0, 0}));
    EXPECT_EQ(p.x > 150, c.drawn) << c.what;
    EXPECT_EQ(p.z > 150, c.blueKept) << c.what;
  }
}

TEST_F(Emitters, MoveToAnotherWorldWithTheirEntity) {
  TEmitter* e = Plain(2, 1000, {0, 1, 0});
  TWorld* other = CreateWorld();
  SetEntityWorld(e, other);
  EXPECT_EQ(world->emitters.Count(), 0u);
  EXPECT_EQ(other->emitters.First(), e);
  UpdateWorld(1);  // the current world is the other one now
  EXPECT_NEAR(e->particleLife[1], -500 + TEmitter::kStepMs, 1e-3f);
  SetWorld(world);
  FreeWorld(other);
  EXPECT_EQ(world->emitters.Count(), 0u);
}

}  // namespace
}  // namespace render_test
