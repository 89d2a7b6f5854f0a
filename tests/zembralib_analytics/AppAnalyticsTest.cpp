// AppAnalytics: "app.open" once at creation, keep-alives on the real-time
// clock, focus and pause with the session bookkeeping, "app.close" at quit.
#include <algorithm>
#include <chrono>
#include <thread>

#include "zembralib/engine/core/GameObject.h"
#include "tests/zembralib_analytics/AnalyticsFixture.h"
#include "zembralib/telemetry/AppAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using analyticstest::AnalyticsTest;
using zembra::AppAnalytics;

class AppAnalyticsTest : public AnalyticsTest {
 protected:
  // The library with its root object's lifecycle analytics, and the first frame.
  void Launch() {
    StartLibrary(true);
    engine_->Start();
    engine_->RunFrames(1);
  }
  int Count(const std::string& name) const { return static_cast<int>(Named(name).size()); }
  // Lets the wall clock move on, so that an absence is strictly longer than a time-out of 0.
  static void LetTimePass() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
};

TEST_F(AppAnalyticsTest, StartUpSendsOneAppOpenAndNothingToTheServiceOrTheSession) {
  Launch();
  const int session = zembra::PersistedData::SessionNumber();
  // The first notifications merely confirm the starting states.
  engine_->NotifyFocus(true);
  engine_->NotifyPause(false);
  engine_->RunFrames(3);
  EXPECT_EQ(Names(), std::vector<std::string>{"app.open"});
  EXPECT_EQ(events[0].data.size(), 90u);
  EXPECT_TRUE(service_->calls.empty());
  EXPECT_EQ(zembra::PersistedData::SessionNumber(), session);
  // A second copy removes its own object and reports nothing.
  engine::GameObject::Create("Zembralib copy").AddComponent<AppAnalytics>();
  engine_->RunFrames(1);
  EXPECT_EQ(Count("app.open"), 1);
  EXPECT_EQ(engine::GameObject::Find("Zembralib copy"), nullptr);
}

TEST_F(AppAnalyticsTest, ASecondCopyReportsNothingUntilItsObjectIsGone) {
  Launch();
  platform_->AdvanceClock(120.0);
  // The copy lives on until the end of the frame: it must not join in.
  engine::GameObject::Create("Zembralib copy").AddComponent<AppAnalytics>();
  engine_->NotifyFocus(false);
  engine_->NotifyPause(true);
  engine_->RunFrames(1);
  engine_->RequestQuit();
  engine_->RunFrames(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.open", "app.lose_focus", "app.pause", "app.keepalive",
                                               "app.close"}));
}

TEST_F(AppAnalyticsTest, KeepAlivesFollowTheRealTimeClock) {
  Launch();
  engine_->RunSeconds(59.5);
  EXPECT_EQ(Count("app.keepalive"), 0);
  engine_->RunSeconds(1.0);
  EXPECT_EQ(Count("app.keepalive"), 1);
  engine_->RunSeconds(60.0);
  EXPECT_EQ(Count("app.keepalive"), 2);
  // Minutes without frames: one keep-alive on the first frame back, and the
  // rhythm restarts from there.
  platform_->AdvanceClock(300.0);
  engine_->RunFrames(1);
  EXPECT_EQ(Count("app.keepalive"), 3);
  engine_->RunSeconds(59.0);
  EXPECT_EQ(Count("app.keepalive"), 3);
  engine_->RunSeconds(2.0);
  EXPECT_EQ(Count("app.keepalive"), 4);
  const auto toService = std::count_if(service_->calls.begin(), service_->calls.end(),
                                       [](const auto& call) { return call.name == "app.keepalive"; });
  EXPECT_EQ(toService, 4);
}

TEST_F(AppAnalyticsTest, FocusRegainedWithinTheTimeOutKeepsTheSession) {
  Launch();
  Config()->session_inactivity_timeout_sec = 3600;
  engine_->NotifyFocus(false);
  engine_->NotifyFocus(false);  // repeated: nothing more
  LetTimePass();
  engine_->NotifyFocus(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.open", "app.lose_focus", "app.gain_focus"}));
  EXPECT_EQ(Named("app.gain_focus")[0].session, Named("app.lose_focus")[0].session);
}

TEST_F(AppAnalyticsTest, FocusRegainedAfterALongerAbsenceStartsTheNextSession) {
  Launch();
  Config()->session_inactivity_timeout_sec = 0;
  engine_->NotifyFocus(false);
  LetTimePass();
  engine_->NotifyFocus(true);
  ASSERT_EQ(Count("app.gain_focus"), 1);
  // "app.lose_focus" belongs to the session that ended; "app.gain_focus" opens the next.
  EXPECT_EQ(Named("app.gain_focus")[0].session, Named("app.lose_focus")[0].session + 1);
}

TEST_F(AppAnalyticsTest, BackgroundWithFocusAndPauseStartsOneSessionOnResume) {
  Launch();
  Config()->session_inactivity_timeout_sec = 0;
  engine_->NotifyFocus(false);
  engine_->NotifyPause(true);
  LetTimePass();
  engine_->NotifyPause(false);
  engine_->NotifyFocus(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.open", "app.lose_focus", "app.pause", "app.resume",
                                               "app.gain_focus"}));
  const int before = Named("app.pause")[0].session;
  EXPECT_EQ(Named("app.lose_focus")[0].session, before);
  EXPECT_EQ(Named("app.resume")[0].session, before + 1);
  EXPECT_EQ(Named("app.gain_focus")[0].session, before + 1);  // the resume already opened it
  // Each of these also went to the analytics service, without parameters.
  ASSERT_EQ(service_->calls.size(), 4u);
  EXPECT_TRUE(service_->calls[1].parameters.is_null());
}

TEST_F(AppAnalyticsTest, QuittingSendsAppCloseLast) {
  Launch();
  engine_->RunFrames(2);
  engine_->RequestQuit();
  engine_->RunFrames(1);
  ASSERT_TRUE(engine_->hasQuit());
  EXPECT_EQ(Names().back(), "app.close");
  EXPECT_EQ(Count("app.close"), 1);
}

}  // namespace
