/*
 * Plays tween sequences on a clock the tests control and checks what happens when: appended and
 * inserted steps, delays, kills, and a single frame longer than the whole sequence. Tweens read
 * and write a Value through its getter and setter, while callbacks made by the Timeline log a name
 * with the engine's time. Each test builds its sequence, moves time forward and then compares the
 * values and the log with the expected schedule.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Time.h"
#include "tests/engine_tween/TweenFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Ease;
using engine::Tween;

namespace {

// Timestamped events, in the order they happened.
struct Timeline {
  std::vector<std::pair<std::string, double>> events;
  // The callback holds a pointer to this Timeline, so the object must stay in place for as long as
  // a sequence may call it. The name is copied.
  std::function<void()> Mark(std::string name) {
    return [this, name] { events.emplace_back(name, engine::Time::time()); };
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  // Gives the first event of that name, or -1 if there is none, which no expected time comes near.
  double At(const std::string& name) const {
    for (auto& e : events)
      if (e.first == name) return e.second;
    return -1;
  }
};

}  // namespace

class SequenceTest : public TweenFixture {
 protected:
  Timeline timeline;
};

// The first intro: wait, play, fade the title, change the sky, then four closing steps.
TEST_F(SequenceTest, AppendedStepsPlayOneAfterAnother) {
  Value title, sky;
  sky.v = 0.3f;
  auto seq = Tween::Sequence();
  seq.AppendInterval(1.0f)
      .AppendCallback(timeline.Mark("app_start"))
      .Append(Tween::To(title.getter(), title.setter(), 1.0f, 1.0f).SetEase(Ease::Linear))
      .Append(Tween::To(sky.getter(), sky.setter(), 1.0f, 0.5f).SetEase(Ease::Linear).OnComplete(timeline.Mark("sky")))
      .AppendCallback(timeline.Mark("dust"))
      .AppendCallback(timeline.Mark("ready"))
      .OnComplete(timeline.Mark("complete"));
  // 1 s interval + 1 s title + 0.5 s sky; the callbacks take no time.
  EXPECT_FLOAT_EQ(seq.Duration(), 2.5f);

  RunTo(0.9);
  EXPECT_TRUE(timeline.events.empty());
  RunTo(1.5);
  EXPECT_NEAR(title.v, 0.5f, 1e-3);
  sky.v = 0.0f;  // the sky tween has not begun: it will start from here
  RunTo(2.0);
  EXPECT_FLOAT_EQ(title.v, 1.0f);
  RunTo(2.25);
  // Halfway through its 0.5 s the sky has gone from 0 to 0.5. Had it read its start value when it
  // was created, 0.3, it would be at 0.65.
  EXPECT_NEAR(sky.v, 0.5f, 1e-3);
  RunTo(3.0);
  // The last four all fall at 2.5 s: the tween's own completion comes first, then the callbacks as
  // appended, then the sequence's completion.
  EXPECT_EQ(timeline.Names(), (std::vector<std::string>{"app_start", "sky", "dust", "ready", "complete"}));
  EXPECT_NEAR(timeline.At("app_start"), 1.0, 1e-4);
  EXPECT_NEAR(timeline.At("sky"), 2.5, 1e-4);
  EXPECT_NEAR(timeline.At("ready"), 2.5, 1e-4);
  EXPECT_TRUE(seq.IsComplete());
}

// The restart intro: inserted steps run alongside the appended ones.
TEST_F(SequenceTest, InsertedStepsRunAtTheirTime) {
  Value title, sky;
  auto seq = Tween::Sequence();
  seq.AppendInterval(0.5f)
      .AppendCallback(timeline.Mark("prepare"))
      .Append(Tween::To(title.getter(), title.setter(), 1.0f, 0.5f).SetEase(Ease::Linear))
      .Insert(0.5f, Tween::To(sky.getter(), sky.setter(), 1.0f, 0.5f).SetEase(Ease::Linear))
      .InsertCallback(0.8f, timeline.Mark("cubes_in"))
      .AppendCallback(timeline.Mark("ready"));
  // The inserted tween covers 0.5 to 1.0 s, alongside the title, so it adds nothing to the length.
  EXPECT_FLOAT_EQ(seq.Duration(), 1.0f);
  RunTo(0.75);
  // Both tweens began at 0.5 s, so at 0.75 s each is halfway.
  EXPECT_NEAR(title.v, 0.5f, 1e-3);
  EXPECT_NEAR(sky.v, 0.5f, 1e-3);
  RunTo(1.5);
  EXPECT_EQ(timeline.Names(), (std::vector<std::string>{"prepare", "cubes_in", "ready"}));
  EXPECT_NEAR(timeline.At("prepare"), 0.5, 1e-4);
  EXPECT_NEAR(timeline.At("cubes_in"), 0.8, 1e-4);
  EXPECT_NEAR(timeline.At("ready"), 1.0, 1e-4);
}

TEST_F(SequenceTest, OneLongFramePlaysEveryEventInTimeOrder) {
  Value a, b;
  float aWhenCalled = -1;
  // On the timeline `a` runs from 0 to 0.1 s, the callback falls at 0.1 s and `b` runs from 0.1 to
  // 0.2 s. The inserted callbacks are added last but must play by their time, not by the order of
  // the calls.
  auto seq = Tween::Sequence();
  seq.Append(Tween::To(a.getter(), a.setter(), 1.0f, 0.1f).OnComplete(timeline.Mark("a done")))
      .AppendCallback([&] {
        aWhenCalled = a.v;
        b.v = 5.0f;  // the next tween has not begun: it must start from 5
        timeline.Mark("between")();
      })
      .Append(Tween::To(b.getter(), b.setter(), 10.0f, 0.1f).SetEase(Ease::Linear).OnComplete(timeline.Mark("b done")))
      .InsertCallback(0.0f, timeline.Mark("first"))
      .InsertCallback(0.15f, [&] { timeline.events.emplace_back("mid b " + std::to_string(b.v), 0); });
  platform_->AdvanceClock(0.2);  // a stall: the next frame's delta is 0.3 s
  engine_.Step();
  // The callback saw the end value of `a`, so the earlier tween was finished before it ran, even
  // within one frame.
  EXPECT_FLOAT_EQ(aWhenCalled, 1.0f);
  EXPECT_FLOAT_EQ(b.v, 10.0f);
  ASSERT_EQ(timeline.events.size(), 5u);
  EXPECT_EQ(timeline.Names()[0], "first");
  EXPECT_EQ(timeline.Names()[1], "a done");
  EXPECT_EQ(timeline.Names()[2], "between");
  // At 0.15 s `b` is halfway from 5 to 10, which is 7.5. The cut to nine characters drops the
  // further decimals of to_string.
  EXPECT_EQ(timeline.Names()[3].substr(0, 9), "mid b 7.5");
  EXPECT_EQ(timeline.Names()[4], "b done");
  EXPECT_TRUE(seq.IsComplete());
}

TEST_F(SequenceTest, TweenDelayInsideASequenceWaitsOnTheTimeline) {
  Value x;
  auto seq = Tween::Sequence();
  seq.Append(Tween::To(x.getter(), x.setter(), 1.0f, 0.5f).SetDelay(0.3f).SetEase(Ease::Linear))
      .AppendCallback(timeline.Mark("after"));
  // The tween's delay counts towards the length: 0.3 + 0.5 s.
  EXPECT_FLOAT_EQ(seq.Duration(), 0.8f);
  RunTo(0.2);
  // Changed during the delay, and the tween starts from it: at 0.55 s it is halfway from 0.5 to 1,
  // so 0.75.
  x.v = 0.5f;
  RunTo(0.55);
  EXPECT_NEAR(x.v, 0.75f, 1e-3);
  RunTo(1.0);
  EXPECT_NEAR(timeline.At("after"), 0.8, 1e-4);
}

TEST_F(SequenceTest, SequenceDelayKillAndKillComplete) {
  Value x, y;
  int done = 0;
  auto delayed = Tween::Sequence();
  delayed.SetDelay(1.0f).AppendCallback(timeline.Mark("start")).Append(Tween::To(x.getter(), x.setter(), 1.0f, 1.0f));
  auto killed = Tween::Sequence();
  auto inner = Tween::To(y.getter(), y.setter(), 1.0f, 1.0f);
  killed.AppendInterval(0.5f).Append(inner).OnComplete([&] { ++done; });

  RunTo(0.7);
  EXPECT_TRUE(timeline.events.empty());
  // Without the argument, Kill stops the sequence and the tween inside it where they are: `y`
  // keeps its value and OnComplete is not called.
  killed.Kill();
  EXPECT_FALSE(inner.IsActive());
  const float yStopped = y.v;
  EXPECT_GT(yStopped, 0.0f);
  RunTo(1.2);
  EXPECT_NEAR(timeline.At("start"), 1.0, 1e-4);
  EXPECT_FLOAT_EQ(y.v, yStopped);
  EXPECT_EQ(done, 0);

  delayed.OnComplete([&] { ++done; });
  // At 1.2 s the tween on `x` is still under way. Passing true takes it to its end value and runs
  // the completion callback, which was added while the sequence was playing.
  delayed.Kill(true);  // the rest of the timeline at once
  EXPECT_FLOAT_EQ(x.v, 1.0f);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(delayed.IsComplete());
}

TEST_F(SequenceTest, KillByTargetInsideSequences) {
  Value a, b;
  int target = 0;
  auto seq = Tween::Sequence();
  auto tagged = Tween::To(a.getter(), a.setter(), 1.0f, 1.0f).SetTarget(&target);
  seq.Append(tagged).Insert(0.0f, Tween::To(b.getter(), b.setter(), 1.0f, 1.0f)).AppendCallback(timeline.Mark("end"));
  RunTo(0.5);
  // Counts only the tagged tween; the sequence around it has no target and plays on.
  EXPECT_EQ(Tween::Kill(&target), 1);
  const float aStopped = a.v;
  RunTo(1.5);
  EXPECT_FLOAT_EQ(a.v, aStopped);
  EXPECT_FLOAT_EQ(b.v, 1.0f);
  // The killed tween keeps its place on the timeline, so the callback still comes at 1 s.
  EXPECT_NEAR(timeline.At("end"), 1.0, 1e-4);

  auto whole = Tween::Sequence();
  whole.SetTarget(&target).Append(Tween::To(b.getter(), b.setter(), 0.0f, 1.0f));
  // Here the sequence itself carries the target and counts as one. The tween killed earlier is not
  // counted again.
  EXPECT_EQ(Tween::Kill(&target), 1);
  EXPECT_FALSE(whole.IsActive());
}

TEST_F(SequenceTest, StartedOrNestedTweensCannotJoin) {
  Value a;
  auto running = Tween::To(a.getter(), a.setter(), 1.0f, 1.0f);
  RunTo(0.2);
  auto seq = Tween::Sequence();
  // A tween that has already started and an empty handle are both left out without an error, so
  // the length stays 0.
  seq.Append(running).Append(engine::TweenHandle());
  EXPECT_FLOAT_EQ(seq.Duration(), 0.0f);
  auto fresh = Tween::To(a.getter(), a.setter(), 1.0f, 1.0f);
  seq.Append(fresh);
  auto second = Tween::Sequence();
  // `fresh` already belongs to `seq`, so the second sequence doesn't take it and stays empty.
  second.Append(fresh);
  EXPECT_FLOAT_EQ(seq.Duration(), 1.0f);
  EXPECT_FLOAT_EQ(second.Duration(), 0.0f);
}
