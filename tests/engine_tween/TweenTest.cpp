/*
 * Covers the ordinary behaviour of tweens: delays, easing, completion, killing by handle or by
 * target, position and alpha tweens, and which clock they follow. Each test makes its tweens,
 * advances game time in 0.05 s frames with RunTo, and compares the animated value with one worked
 * out from the ease. Times given to RunTo are absolute game times, not durations, so a tween made
 * midway has to be measured from the moment it was made.
 */
#include <gtest/gtest.h>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Time.h"
#include "tests/engine_tween/TweenFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Ease;
using engine::Tween;
using engine::TweenHandle;
using engine::Vec3;

using TweenTest = TweenFixture;

TEST_F(TweenTest, StartValueIsReadWhenTheDelayEnds) {
  Value x;
  auto tween = Tween::To(x.getter(), x.setter(), 10.0f, 1.0f).SetDelay(0.5f).SetEase(Ease::Linear);
  RunTo(0.3);
  EXPECT_EQ(x.writes, 0) << "nothing is written during the delay";
  x.v = 5.0f;  // changed during the delay: the tween starts from here
  RunTo(0.5);
  EXPECT_FLOAT_EQ(x.v, 5.0f);
  // The delay ends at 0.5 s and the tween runs for 1 s from the value 5 it found there. At 1.0 s
  // it is half done: 5 + (10 - 5) * 0.5 = 7.5. Had it read its start when it was made, it would
  // show 5.
  RunTo(1.0);
  EXPECT_NEAR(x.v, 7.5f, 1e-3);
  EXPECT_TRUE(tween.IsActive());
  RunTo(1.5);
  EXPECT_FLOAT_EQ(x.v, 10.0f);
  EXPECT_TRUE(tween.IsComplete());
  EXPECT_FALSE(tween.IsActive());
}

TEST_F(TweenTest, DefaultEaseIsOutQuadAndEaseShapesTheValue) {
  Value plain, cubic;
  Tween::To(plain.getter(), plain.setter(), 1.0f, 1.0f);
  Tween::To(cubic.getter(), cubic.setter(), 1.0f, 1.0f).SetEase(Ease::OutCubic);
  // Halfway through, quadratic ease-out gives 1 - 0.5^2 = 0.75 and cubic gives 1 - 0.5^3 = 0.875.
  RunTo(0.5);
  EXPECT_NEAR(plain.v, 0.75f, 1e-3);
  EXPECT_NEAR(cubic.v, 0.875f, 1e-3);
}

TEST_F(TweenTest, CompletionCallbackRunsOnceAtTheEnd) {
  Value x;
  int completions = 0;
  float valueSeen = -1;
  double timeSeen = -1;
  auto tween = Tween::To(x.getter(), x.setter(), 3.0f, 0.5f).OnComplete([&] {
    ++completions;
    // Recording the value here shows that the end value is written before the callback runs.
    valueSeen = x.v;
    timeSeen = engine::Time::time();
  });
  RunTo(2.0);
  EXPECT_EQ(completions, 1);
  EXPECT_FLOAT_EQ(valueSeen, 3.0f);
  EXPECT_NEAR(timeSeen, 0.5, 1e-4);
  tween.Kill(true);  // already complete: nothing more
  EXPECT_EQ(completions, 1);
}

TEST_F(TweenTest, KillWithAndWithoutComplete) {
  Value a, b;
  int aDone = 0, bDone = 0;
  auto ta = Tween::To(a.getter(), a.setter(), 1.0f, 1.0f).OnComplete([&] { ++aDone; });
  auto tb = Tween::To(b.getter(), b.setter(), 1.0f, 1.0f).SetDelay(5.0f).OnComplete([&] { ++bDone; });
  RunTo(0.5);
  ta.Kill();
  // Kill without completing leaves the value wherever the last step put it, and it must still be
  // there at 2.0 s.
  const float stoppedAt = a.v;
  b.v = 0.25f;
  tb.Kill(true);  // not begun yet: begins from 0.25, jumps to the end
  EXPECT_FLOAT_EQ(b.v, 1.0f);
  // No frame has run since the kill, so the completion callback was called from within Kill
  // itself.
  EXPECT_EQ(bDone, 1);
  RunTo(2.0);
  EXPECT_FLOAT_EQ(a.v, stoppedAt);
  EXPECT_EQ(aDone, 0);
  EXPECT_FALSE(ta.IsActive());
  EXPECT_FALSE(ta.IsComplete());
  EXPECT_TRUE(tb.IsComplete());
}

TEST_F(TweenTest, KillByTargetReachesOnlyThatTarget) {
  Value a, b, other;
  int target = 0, otherTarget = 0;
  int completions = 0;
  Tween::To(a.getter(), a.setter(), 1.0f, 1.0f).SetTarget(&target).OnComplete([&] { ++completions; });
  Tween::To(b.getter(), b.setter(), 2.0f, 1.0f).SetTarget(&target).OnComplete([&] { ++completions; });
  auto keep = Tween::To(other.getter(), other.setter(), 1.0f, 1.0f).SetTarget(&otherTarget);
  RunTo(0.3);
  // The return value counts the tweens that were ended. The tween on otherTarget is left alone,
  // and a null target matches nothing.
  EXPECT_EQ(Tween::Kill(&target), 2);
  const float aStopped = a.v;
  RunTo(0.6);
  EXPECT_FLOAT_EQ(a.v, aStopped);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(keep.IsActive());
  EXPECT_EQ(Tween::Kill(nullptr), 0);

  Value c;
  Tween::To(c.getter(), c.setter(), 4.0f, 1.0f).SetTarget(&target).OnComplete([&] { ++completions; });
  RunTo(0.8);
  // The answer is 1 although three tweens have been given this target by now, because the two
  // killed earlier no longer count.
  EXPECT_EQ(Tween::Kill(&target, true), 1);
  EXPECT_FLOAT_EQ(c.v, 4.0f);
  EXPECT_EQ(completions, 1);
}

TEST_F(TweenTest, PositionTweensWorldAndLocal) {
  auto& parent = engine::GameObject::Create("parent");
  parent.transform().localPosition = {10, 0, 0};
  auto& child = engine::GameObject::Create("child", &parent.transform());
  auto& other = engine::GameObject::Create("other", &parent.transform());

  // The parent stands at x = 10, so the world goal 20 means a local x of 10, while the local goal
  // 1 on the other child means a world x of 11.
  auto world = Tween::Move(child.transform(), Vec3(20, 0, 0), 0.5f);
  auto local = Tween::MoveLocal(other.transform(), Vec3(1, 2, 3), 0.5f).SetEase(Ease::OutCubic);
  EXPECT_EQ(world.Target(), &child.transform());
  RunTo(1.0);
  EXPECT_NEAR(child.transform().localPosition.x, 10.0f, 1e-4);
  EXPECT_NEAR(child.transform().position().x, 20.0f, 1e-4);
  EXPECT_EQ(other.transform().localPosition, Vec3(1, 2, 3));
  EXPECT_NEAR(other.transform().position().x, 11.0f, 1e-4);

  // Position tweens are killed through their transform.
  auto again = Tween::MoveLocal(child.transform(), Vec3(0, 5, 0), 1.0f);
  EXPECT_EQ(Tween::Kill(&child.transform()), 1);
  EXPECT_FALSE(again.IsActive());
}

TEST_F(TweenTest, FadeAnythingWithAlpha) {
  // Fade accepts a type with a public alpha field, as here, a type with GetAlpha and SetAlpha, as
  // in Sprite below, or an explicit getter and setter.
  struct Group {
    float alpha = 1.0f;
  } group;
  auto fade = Tween::Fade(group, 0.0f, 0.5f).SetEase(Ease::Linear);
  EXPECT_EQ(fade.Target(), &group);
  RunTo(0.25);
  EXPECT_NEAR(group.alpha, 0.5f, 1e-3);
  RunTo(0.5);
  EXPECT_FLOAT_EQ(group.alpha, 0.0f);

  class Sprite {
   public:
    float GetAlpha() const { return a_; }
    void SetAlpha(float a) { a_ = a; }
   private:
    float a_ = 0.0f;
  } sprite;
  // Made at 0.5 s with a length of 0.5 s, so it ends exactly at the 1.0 s checked below.
  Tween::Fade(sprite, 1.0f, 0.5f);

  Value a;
  a.v = 0.2f;
  Tween::Fade(a.getter(), a.setter(), 1.0f, 0.2f);
  RunTo(1.0);
  EXPECT_FLOAT_EQ(a.v, 1.0f);
  EXPECT_FLOAT_EQ(sprite.GetAlpha(), 1.0f);
}

TEST_F(TweenTest, ElapsedCountsFromTheFrameTheTweenWasMadeIn) {
  // Made during Update at game time 1.0: that frame's delta was before it existed.
  struct Starter : engine::Component {
    Value* x;
    TweenHandle made;
    void Update() override {
      // The test on the handle keeps Update from making another tween in each later frame.
      if (!made && engine::Time::time() > 0.95f)
        made = Tween::To(x->getter(), x->setter(), 1.0f, 1.0f).SetEase(Ease::Linear);
    }
  };
  Value x;
  engine::GameObject::Create().AddComponent<Starter>().x = &x;
  RunTo(1.0);
  // If the creating frame's 0.05 s were counted, the value would already be 0.05 here, and 0.55 at
  // 1.5 s.
  EXPECT_FLOAT_EQ(x.v, 0.0f);
  RunTo(1.5);
  EXPECT_NEAR(x.v, 0.5f, 1e-3);
  RunTo(2.0);
  EXPECT_FLOAT_EQ(x.v, 1.0f);
}

TEST_F(TweenTest, FollowsTheScaledGameClock) {
  // At half speed each frame adds 0.025 s of game time. RunTo watches the game clock, so reaching
  // 0.5 takes 20 frames, which is 1 s unscaled.
  engine::Time::SetTimeScale(0.5f);
  Value x;
  Tween::To(x.getter(), x.setter(), 1.0f, 1.0f).SetEase(Ease::Linear);
  RunTo(0.5);  // half a second of game time took a whole second
  EXPECT_NEAR(x.v, 0.5f, 1e-3);
  EXPECT_NEAR(engine_.clock().unscaledTime, 1.0, 1e-3);
}

TEST_F(TweenTest, ZeroDurationEndsOnItsFirstStepAndBadArgumentsAreRefused) {
  Value x;
  int done = 0;
  Tween::To(x.getter(), x.setter(), 7.0f, 0.0f).OnComplete([&] { ++done; });
  // A negative duration behaves like zero: the tween writes its end value and completes on the
  // first step.
  Tween::To(x.getter(), x.setter(), 7.0f, -3.0f).OnComplete([&] { ++done; });
  engine_.Step();
  EXPECT_FLOAT_EQ(x.v, 7.0f);
  EXPECT_EQ(done, 2);
  // A missing getter or setter is refused in the call to To itself, before any frame runs.
  EXPECT_THROW(Tween::To(nullptr, x.setter(), 1.0f, 1.0f), engine::ArgumentError);
  EXPECT_THROW(Tween::To(x.getter(), nullptr, 1.0f, 1.0f), engine::ArgumentError);
}
