// ButtonAnalytics: a click reports "ui.button_click" with the button
// object's name; without a button on its object it reports nothing.
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/ui/Button.h"
#include "tests/support/LogCapture.h"
#include "tests/zembralib_analytics/AnalyticsFixture.h"
#include "zembralib/telemetry/ButtonAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using analyticstest::AnalyticsTest;
using Kind = zembra::analytics_service::RecordingAnalyticsService::Kind;

// Checks that ButtonAnalytics finds the Button on its own object when it starts and turns each
// click into an event and a service call with the object's name. A frame runs before the first
// click so that the start has happened.
TEST_F(AnalyticsTest, AClickReportsTheButtonObjectsName) {
  StartLibrary();
  engine_->Start();
  auto& object = engine::GameObject::Create("PlayButton");
  auto& button = object.AddComponent<engine::Button>();
  auto& analytics = object.AddComponent<zembra::ButtonAnalytics>();
  int ownListener = 0;
  // A listener of the test's own shows that analytics neither replaces nor removes the button's
  // other listeners.
  button.AddListener([&] { ++ownListener; });
  engine_->RunFrames(1);
  EXPECT_EQ(analytics.btn.get(), &button);

  button.Click();
  button.Click();
  EXPECT_EQ(ownListener, 2);
  ASSERT_EQ(Names(), (std::vector<std::string>{"ui.button_click", "ui.button_click"}));
  EXPECT_EQ(events[0].data.dump(), R"({"name":"PlayButton"})");
  ASSERT_EQ(service_->calls.size(), 2u);
  EXPECT_EQ(service_->calls[0].kind, Kind::CustomEvent);
  EXPECT_EQ(service_->calls[0].parameters.dump(), R"({"name":"PlayButton"})");

  // Once the component is gone its listener reports nothing more.
  engine::Destroy(analytics);
  // Destruction takes effect with the frame, so the click has to come after it. The test's own
  // count then goes from 2 to 3 while the events stay at 2.
  engine_->RunFrames(1);
  button.Click();
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(ownListener, 3);
}

TEST_F(AnalyticsTest, WithoutAButtonTheStartFailsAndNothingIsReported) {
  StartLibrary();
  engine_->Start();
  testsupport::LogCapture log;
  engine::GameObject::Create("Label").AddComponent<zembra::ButtonAnalytics>();
  engine_->RunFrames(2);
  EXPECT_TRUE(log.Contains(engine::LogType::Exception, "found no Button"));
  EXPECT_TRUE(events.empty());
}

}  // namespace
