/*
 * Checks how tweens end when something around them goes away or fails: destroyed targets, throwing
 * game code, callbacks that kill or create tweens, and the engine itself being torn down. Fixture
 * tests create tweens at game time 0, step the clock with RunTo, then read the handles, where a
 * tween that was cut short is neither active nor complete. The last test builds its own engine in
 * an inner block, so that its handles live longer than the engine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/GameObject.h"
#include "tests/engine_tween/TweenFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Tween;
using engine::TweenHandle;
using engine::Vec3;

using TweenSafetyTest = TweenFixture;

namespace {
// A component with a public alpha field, which Tween::Fade can drive. Being a component, it goes
// away together with its game object, and that is what the fade has to survive.
struct SpriteLike : engine::Component {
  float alpha = 1.0f;
};
}  // namespace

TEST_F(TweenSafetyTest, DestroyedObjectsEndTheirTweensQuietly) {
  auto& brick = engine::GameObject::Create("brick");
  auto& effect = engine::GameObject::Create("effect");
  auto& sprite = effect.AddComponent<SpriteLike>();
  int completions = 0;
  auto move = Tween::Move(brick.transform(), Vec3(0, 20, 0), 1.0f).OnComplete([&] { ++completions; });
  auto fade = Tween::Fade(sprite, 0.0f, 1.0f).OnComplete([&] { ++completions; });
  // The same kind of tween inside a sequence: the sequence carries on.
  auto& other = engine::GameObject::Create("other");
  auto seq = Tween::Sequence();
  bool sequenceEnded = false;
  seq.Append(Tween::MoveLocal(other.transform(), Vec3(1, 0, 0), 0.5f))
      .AppendCallback([&] { sequenceEnded = true; });

  // All the tweens are still running at 0.3 s, since the shortest lasts 0.5 s. Running on to 1.5 s
  // afterwards passes every planned end, so a completion that wrongly survived would show up.
  RunTo(0.3);
  engine::Destroy(brick);
  engine::Destroy(effect);
  engine::Destroy(other);
  RunTo(1.5);
  EXPECT_FALSE(move.IsActive());
  EXPECT_FALSE(move.IsComplete());
  EXPECT_FALSE(fade.IsActive());
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(sequenceEnded);
  EXPECT_EQ(Manager().ActiveCount(), 0u);
  // Killing through the stale handle, or by the freed target's address, is harmless.
  move.Kill(true);
  EXPECT_EQ(Tween::Kill(&sprite, true), 0);
}

TEST_F(TweenSafetyTest, ThrowingGameCodeIsLoggedAndOthersCarryOn) {
  Value ok;
  int okDone = 0;
  // With the default ease the value is 1 - (1 - t)^2: 0.0975 at 0.05 s, 0.19 at 0.1 s and 0.2775
  // at 0.15 s. The setter therefore first throws on its third step, which ends the tween without
  // completing it.
  auto bad = Tween::To([]() -> float { return 0; }, [](float v) {
    if (v > 0.2f) throw std::runtime_error("setter failed");
  }, 1.0f, 1.0f);
  Tween::To(ok.getter(), ok.setter(), 1.0f, 1.0f).OnComplete([&] {
    ++okDone;
    throw std::runtime_error("callback failed");
  });
  auto seq = Tween::Sequence();
  bool after = false;
  seq.AppendCallback([] { throw std::runtime_error("step failed"); }).AppendInterval(0.2f).AppendCallback([&] {
    after = true;
  });
  RunTo(2.0);
  EXPECT_FALSE(bad.IsActive());
  EXPECT_FALSE(bad.IsComplete());
  EXPECT_EQ(okDone, 1);
  EXPECT_TRUE(after);
  // The log order follows game time: the sequence's callback on the first step, the setter at 0.15
  // s, the completion callback at 1.0 s. Each message appears once, so code that threw is not
  // called again.
  EXPECT_EQ(exceptions_, (std::vector<std::string>{"step failed", "setter failed", "callback failed"}));
}

TEST_F(TweenSafetyTest, CallbacksMayCreateAndKillTweens) {
  Value a, b, c, d;
  int target = 0;
  TweenHandle made, victim;
  victim = Tween::To(c.getter(), c.setter(), 1.0f, 2.0f).SetTarget(&target);
  // The handle sits behind a shared pointer because the callback is built before To returns the
  // handle. The callback keeps its own copy of the pointer and reads the handle only when it runs.
  auto self = std::make_shared<TweenHandle>();
  *self = Tween::To(a.getter(), a.setter(), 1.0f, 0.5f).OnComplete([&, self] {
    made = Tween::To(b.getter(), b.setter(), 1.0f, 0.5f).SetEase(engine::Ease::Linear);
    Tween::Kill(&target);
    self->Kill(true);  // its own completion: already complete, nothing happens
    self->SetDelay(3.0f);
  });
  // A setter that kills its own tween (with complete), and one that drops every tween of its target.
  TweenHandle selfKilling;
  // The first step already writes about 5 * 0.0975 = 0.49, which is over 0.1, so the kill happens
  // inside the tween's own write. Completing writes the end value 5 through this same setter,
  // which then calls Kill again from within.
  selfKilling = Tween::To(d.getter(), [&](float v) {
    d.v = v;
    if (v > 0.1f) selfKilling.Kill(true);
  }, 5.0f, 1.0f);
  RunTo(0.5);
  EXPECT_FALSE(victim.IsActive());
  EXPECT_TRUE(made.IsActive());
  EXPECT_FLOAT_EQ(d.v, 5.0f);
  EXPECT_TRUE(selfKilling.IsComplete());
  // The tween made in the callback starts at 0.5 s, so at 0.75 s it is halfway through its 0.5 s,
  // and being linear it stands at 0.5.
  RunTo(0.75);
  EXPECT_NEAR(b.v, 0.5f, 1e-3);
  RunTo(1.0);
  EXPECT_FLOAT_EQ(b.v, 1.0f);
  self.reset();
}

TEST_F(TweenSafetyTest, SequenceKilledOrCompletedFromItsOwnStep) {
  Value x;
  auto seq = std::make_shared<engine::Sequence>(Tween::Sequence());
  int done = 0;
  bool late = false;
  seq->Append(Tween::To(x.getter(), x.setter(), 1.0f, 1.0f))
      .InsertCallback(0.3f, [seq] { seq->Kill(true); })
      .AppendCallback([&] { late = true; })
      .OnComplete([&] { ++done; });
  // Only the kill at 0.3 s can have finished the sequence by now, as its tween lasts 1 s.
  // Completing moves the tween to its end and also runs the steps that had not been reached.
  RunTo(0.4);
  EXPECT_TRUE(seq->IsComplete());
  EXPECT_FLOAT_EQ(x.v, 1.0f);
  EXPECT_TRUE(late);
  EXPECT_EQ(done, 1);

  auto killer = std::make_shared<engine::Sequence>(Tween::Sequence());
  bool reached = false;
  // Both callbacks are due at the same moment, yet a plain Kill from the first must stop the
  // second.
  killer->AppendCallback([killer] { killer->Kill(); }).AppendCallback([&] { reached = true; });
  RunTo(0.6);
  EXPECT_FALSE(killer->IsActive());
  EXPECT_FALSE(reached);
  seq.reset();
  killer.reset();
}

// Uses TEST and not the fixture, whose engine would stay alive until after the test body.
TEST(TweenLifetime, HandlesOutliveTheEngine) {
  TweenHandle handle;
  engine::Sequence seq;
  int completions = 0;
  {
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    // Getter and setter share ownership of the float, so it lasts as long as either of them, even
    // past this block.
    auto value = std::make_shared<float>(0.0f);
    handle = Tween::To([value] { return *value; }, [value](float v) { *value = v; }, 1.0f, 10.0f)
                 .OnComplete([&] { ++completions; });
    seq = Tween::Sequence();
    seq.AppendInterval(5.0f);
    engine.RunFrames(3);
    EXPECT_TRUE(handle.IsActive());
  }
  EXPECT_FALSE(handle.IsActive());
  handle.Kill(true);
  seq.Kill(true);
  handle.SetDelay(1.0f).OnComplete([] {});
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(Tween::Kill(&completions), 0);
}
