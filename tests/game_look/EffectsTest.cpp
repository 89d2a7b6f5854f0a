// The perfect-placement square, the series burst, the rotator and the dust.
#include <gtest/gtest.h>

#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "game/GameLookBuilders.h"
#include "game/Rotator.h"
#include "game/SeriesBurst.h"
#include "game/SquareEffect.h"
#include "tests/game_look/LookFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::Vec3;

// Runs the visual effects on the engine's virtual clock and checks what a player would see at
// chosen moments. The square and the burst are instantiated from templates, get one frame to
// start, and are then followed until they destroy themselves, with a handle telling when the
// object is gone. The rotator is placed in a deferred build so its axis is set before it wakes,
// and its path is compared with hand-worked positions. The dust must stay silent until it is told
// to play. Times are compared with a slack of two frames, because things end on frame boundaries.
class EffectsTest : public LookTest {};

// Notes a sprite's alpha at the moment its object is destroyed.
struct AlphaWhenDestroyed : engine::Component {
  // Both pointers are borrowed: the sprite must still exist when OnDestroy runs, and out must
  // outlive the object that carries this component.
  AlphaWhenDestroyed(engine::SpriteRenderer* sprite, float* out) : sprite(sprite), out(out) {}
  void OnDestroy() override { *out = sprite->GetAlpha(); }
  engine::SpriteRenderer* sprite;
  float* out;
};

// The default tolerance suits a single computation; a position reached over many frames needs a
// wider one, as rounding adds up.
void ExpectVecNear(Vec3 got, Vec3 expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(got.x, expected.x, tolerance);
  EXPECT_NEAR(got.y, expected.y, tolerance);
  EXPECT_NEAR(got.z, expected.z, tolerance);
}

TEST_F(EffectsTest, SquareFadesOutAfterItsDelayAndIsGoneAtSevenTenths) {
  engine::GameObject& effect =
      engine::Instantiate(GameLookBuilders::SquareEffectTemplate(1.0f, 0.25f), {1.0f, 2.0f, 3.0f});
  // The handle turns false when the object is destroyed, so it can be tested after the reference
  // and the sprite pointer have become unusable.
  auto handle = effect.handle();
  auto* sprite = effect.GetComponentInChildren<engine::SpriteRenderer>(true);
  ASSERT_NE(sprite, nullptr);
  ASSERT_NE(effect.GetComponent<SquareEffect>(), nullptr);
  const float startAlpha = sprite->GetAlpha();
  EXPECT_GT(startAlpha, 0.5f);

  engine.RunFrames(1);  // starts
  // Taken after the starting frame, so the lifetime below is counted from the effect's start and
  // not from its creation.
  const double started = engine::Time::time();
  engine.RunSeconds(0.08);
  EXPECT_FLOAT_EQ(sprite->GetAlpha(), startAlpha);  // still waiting out the delay
  // About 0.38 s after the start, which is inside the fade: the alpha has dropped but not reached
  // zero.
  engine.RunSeconds(0.3);
  EXPECT_LT(sprite->GetAlpha(), startAlpha);
  EXPECT_GT(sprite->GetAlpha(), 0.0f);
  // A value no fade can produce, so the final check also fails if the probe's OnDestroy never ran.
  float alphaAtEnd = -1.0f;
  effect.AddComponent<AlphaWhenDestroyed>(sprite, &alphaAtEnd);
  engine.RunUntil([&] { return !handle; });
  EXPECT_FALSE(handle);
  EXPECT_EQ(alphaAtEnd, 0.0f);  // fully transparent when it went
  EXPECT_NEAR(engine::Time::time() - started, 0.7, 2 * kFrame);
}

TEST_F(EffectsTest, SquareLiesFlatAroundTheBrickAtItsLowerFace) {
  engine::GameObject& effect = engine::Instantiate(GameLookBuilders::SquareEffectTemplate(1.0f, 0.4f), {0, 5, 0});
  auto* sprite = effect.GetComponentInChildren<engine::SpriteRenderer>(true);
  // The sprite's plane normal (its local z) points straight up or down.
  const Vec3 normal = sprite->transform().rotation() * Vec3(0, 0, 1);
  EXPECT_NEAR(std::abs(normal.y), 1.0f, 1e-4f);
  // Half the brick's height of 0.4 below its centre: 5 - 0.2 = 4.8. The tolerance leaves room for
  // a small offset from the face.
  EXPECT_NEAR(sprite->transform().position().y, 5.0f - 0.2f, 0.02f);
  EXPECT_GT(sprite->size.x, 1.0f);  // wider than the brick, so it shows around it
}

TEST_F(EffectsTest, SeriesBurstSpreadsItsRingsSparksAndRemovesItself) {
  engine::GameObject& effect =
      engine::Instantiate(GameLookBuilders::PerfectSeriesEffectTemplate(1.0f, 0.25f), {0.0f, 3.0f, 0.0f});
  auto handle = effect.handle();
  auto rings = effect.GetComponentsInChildren<engine::SpriteRenderer>(true);
  ASSERT_GE(rings.size(), 2u);
  auto* sparks = effect.GetComponentInChildren<engine::ParticleSystem>(true);
  ASSERT_NE(sparks, nullptr);
  // Nothing has run yet; the burst belongs to the first frame, not to the instantiation.
  EXPECT_FALSE(sparks->isPlaying());

  engine.RunFrames(1);
  const double started = engine::Time::time();
  EXPECT_GT(sparks->particleCount(), 20);  // the burst comes at once
  const float firstScale = rings[0]->transform().localScale.x;
  engine.RunSeconds(0.4);
  EXPECT_GT(rings[0]->transform().localScale.x, 1.5f * firstScale);  // spreading
  EXPECT_GT(rings[0]->GetAlpha(), 0.0f);
  // Now 1.2 s after the start: the rings have already faded while the object itself still lives.
  engine.RunSeconds(0.8);
  EXPECT_TRUE(handle);
  EXPECT_NEAR(rings[0]->GetAlpha(), 0.0f, 1e-4f);  // faded out before the end
  // The limit of 200 frames is about 3.3 s, so an effect that never removes itself fails here
  // instead of hanging.
  EXPECT_TRUE(engine.RunUntil([&] { return !handle; }, 200));
  EXPECT_NEAR(engine::Time::time() - started, GameLookBuilders::kSeriesEffectLifetime, 2 * kFrame);
}

TEST_F(EffectsTest, RotatorCirclesTheWorldAxisThroughTheOriginOneDegreePerFrame) {
  engine::GameObject* object = nullptr;
  Build([&] {
    object = &engine::GameObject::Create("Turning");
    object->transform().SetPosition({2.0f, 1.0f, 0.0f});
    object->AddComponent<Rotator>().Axis = {0, 1, 0};
  });
  // At one degree per frame, 90 frames make the quarter turn.
  engine.RunFrames(90);
  // A quarter turn about +y carries +x to -z, around the origin, not in place.
  ExpectVecNear(object->transform().position(), {0.0f, 1.0f, -2.0f}, 1e-3f);
  // Forward starts at +z and the same quarter turn takes it to +x, so an orbit that left the
  // orientation alone would fail here.
  ExpectVecNear(object->transform().forward(), {1.0f, 0.0f, 0.0f}, 1e-3f);  // and turns it with the path
}

TEST_F(EffectsTest, RotatorUnderAParentPicksTheParentsDirections) {
  engine::GameObject* parent = nullptr;
  Rotator* rotator = nullptr;
  Build([&] {
    parent = &engine::GameObject::Create("Parent");
    // Three different tilts keep the parent's right, up and forward apart from the world axes, so
    // reading a world direction by mistake shows.
    parent->transform().SetRotation(engine::EulerDegrees({20.0f, 30.0f, 40.0f}));
    auto& child = engine::GameObject::Create("Child", &parent->transform());
    rotator = &child.AddComponent<Rotator>();
  });
  const struct {
    glm::ivec3 axis;
    Vec3 expected;
  } cases[] = {
      {{1, 1, 1}, parent->transform().forward()},  // z is tested first
      {{0, 0, 1}, parent->transform().forward()},
      {{1, 1, 0}, parent->transform().up()},
      {{1, 0, 0}, parent->transform().right()},
      {{0, 0, 0}, Vec3(0.0f)},
      {{2, 0, 0}, Vec3(0.0f)},  // only a 1 picks a direction
  };
  for (const auto& c : cases) {
    rotator->Axis = c.axis;
    // CurrentAxis answers from the Axis just set, so no frame has to run between cases.
    ExpectVecNear(rotator->CurrentAxis(), c.expected);
  }
  // A zero axis turns nothing.
  rotator->Axis = {0, 0, 0};
  // Placed off-centre, since a point at the centre of a turn would stay put even while rotating.
  rotator->transform().localPosition = {1.0f, 0.0f, 0.0f};
  engine.RunFrames(10);
  ExpectVecNear(rotator->transform().localPosition, {1.0f, 0.0f, 0.0f});
}

TEST_F(EffectsTest, DustWaitsForTheIntroAndHasASizeRange) {
  engine::Camera* camera = nullptr;
  Build([&] {
    camera = &engine::GameObject::Create("Main Camera").AddComponent<engine::Camera>();
    camera->orthographicSize = 5.0f;
  });
  engine::ParticleSystem& dust = GameLookBuilders::BuildDust(*camera);
  engine.RunSeconds(1.0);
  EXPECT_FALSE(dust.isPlaying());
  EXPECT_EQ(dust.particleCount(), 0);
  EXPECT_EQ(dust.startSize.mode, engine::ParticleSystem::MinMax::TwoConstants);
  EXPECT_LT(dust.startSize.constantMin, dust.startSize.constantMax);
  EXPECT_EQ(dust.transform().parent(), &camera->transform());  // follows the view
  dust.Play();
  engine.RunSeconds(2.0);
  EXPECT_GT(dust.particleCount(), 0);
  dust.Stop();
  // The empty count is checked after both calls: Stop ends the emission and Clear drops the
  // particles still in the air.
  dust.Clear();
  EXPECT_EQ(dust.particleCount(), 0);
}

}  // namespace
