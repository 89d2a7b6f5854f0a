// Install attribution: TrelvoTrackerCallbacks starts the SDK with the
// configured developer key and reports each of the ten callbacks, which the
// SDK delivers on the main thread, as a "Trelvo event".
#include <thread>

#include "zembralib/engine/core/GameObject.h"
#include "packages/attribution/Attribution.h"
#include "packages/attribution/ScriptedAttributionSdk.h"
#include "tests/support/LogCapture.h"
#include "tests/zembralib_analytics/AnalyticsFixture.h"
#include "zembralib/telemetry/TrelvoTrackerCallbacks.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::Json;
using zembra::attribution::AttributionCallback;
using Kind = zembra::analytics_service::RecordingAnalyticsService::Kind;

// Drives TrelvoTrackerCallbacks against a scripted SDK and checks what comes out: the recorded
// events, the analytics service's calls, the log and the opened addresses. The fixture installs
// the scripted backend before a test adds the component, which reaches it through Attribution when
// it starts in the next frame. From then on a test either delivers callbacks through the SDK,
// which wait for a frame, or calls the receiver directly, which reports at once. Tests that read
// events build the library before they add the component.
class AttributionTest : public AnalyticsTest {
 protected:
  AttributionTest() {
    auto sdk = std::make_unique<zembra::attribution::ScriptedAttributionSdk>();
    sdk_ = sdk.get();
    // Attribution owns the SDK from here on, so sdk_ only borrows it and must not be used once
    // another backend is set.
    zembra::attribution::Attribution::SetBackend(std::move(sdk));
  }
  // Runs before the base destructor, so the scripted SDK is already replaced while the engine and
  // the library are taken down.
  ~AttributionTest() override { zembra::attribution::Attribution::SetBackend(nullptr); }

  // The component with a key, as a game starts it.
  static zembra::TrelvoTrackerCallbacks& AddAttribution() {
    auto& callbacks = engine::GameObject::Create("Attribution").AddComponent<zembra::TrelvoTrackerCallbacks>();
    // The key has to be in place before the first frame, because the component asks for it when it
    // starts there, not when it is added.
    callbacks.developerKey = [] { return std::string("dev-key"); };
    return callbacks;
  }

  zembra::attribution::ScriptedAttributionSdk* sdk_ = nullptr;
};

TEST_F(AttributionTest, StartsTheSdkWithTheConfiguredKeyAndReceiverName) {
  StartLibrary();
  engine_->Start();
  testsupport::LogCapture log;
  engine::GameObject::Create("Attribution").AddComponent<zembra::TrelvoTrackerCallbacks>().developerKey = [] {
    return std::string("dev-key-from-settings");
  };
  engine_->RunFrames(1);
  EXPECT_EQ(sdk_->initCount, 1);
  EXPECT_EQ(sdk_->keySet, "dev-key-from-settings");
  EXPECT_EQ(sdk_->keyInit, "dev-key-from-settings");
  EXPECT_EQ(sdk_->receiverName, "TrelvoTrackerCallbacks");
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "TrelvoInit Started"));
  // A second copy removes itself and starts nothing.
  engine::GameObject::Create("Attribution 2").AddComponent<zembra::TrelvoTrackerCallbacks>();
  engine_->RunFrames(2);
  EXPECT_EQ(sdk_->initCount, 1);
}

TEST_F(AttributionTest, WithoutADeveloperKeyTheStartFailsAndTheSdkIsNotStarted) {
  engine_->Start();
  testsupport::LogCapture log;
  engine::GameObject::Create("Attribution").AddComponent<zembra::TrelvoTrackerCallbacks>();
  // The failed start is logged as an exception and does not leave RunFrames, so the test reads it
  // from the log.
  engine_->RunFrames(1);
  EXPECT_EQ(sdk_->initCount, 0);
  EXPECT_TRUE(log.Contains(engine::LogType::Exception, "developer key"));
}

TEST_F(AttributionTest, EachCallbackArrivesOnTheMainThreadAsATrelvoEvent) {
  StartLibrary();
  engine_->Start();
  AddAttribution();
  engine_->RunFrames(1);

  struct Case {
    AttributionCallback callback;
    std::string payload;
    // Compared as dumped text, so the order of the keys counts too. The conversion data stays a
    // string inside the event: its quotes come out escaped and it is not nested as an object.
    std::string expected;  // the event's data
  };
  // The key that holds the payload depends on the callback, and onInAppBillingSuccess has none, so
  // its data is the event type alone.
  const std::vector<Case> cases = {
      {AttributionCallback::didReceiveConversionData, R"({"af_status":"Organic"})",
       R"({"eventType":"didReceiveConversionData","conversionData":"{\"af_status\":\"Organic\"}"})"},
      {AttributionCallback::didReceiveConversionDataWithError, "timeout",
       R"({"eventType":"didReceiveConversionDataWithError","error":"timeout"})"},
      {AttributionCallback::didFinishValidateReceipt, "valid",
       R"({"eventType":"didFinishValidateReceipt","validateResult":"valid"})"},
      {AttributionCallback::didFinishValidateReceiptWithError, "bad receipt",
       R"({"eventType":"didFinishValidateReceiptWithError","error":"bad receipt"})"},
      {AttributionCallback::onAppOpenAttribution, "deep link",
       R"({"eventType":"onAppOpenAttribution","validateResult":"deep link"})"},
      {AttributionCallback::onAppOpenAttributionFailure, "no link",
       R"({"eventType":"onAppOpenAttributionFailure","error":"no link"})"},
      {AttributionCallback::onInAppBillingSuccess, "", R"({"eventType":"onInAppBillingSuccess"})"},
      {AttributionCallback::onInAppBillingFailure, "declined",
       R"({"eventType":"onInAppBillingFailure","error":"declined"})"},
      {AttributionCallback::onInviteLinkGenerated, "https://example.test/invite",
       R"({"eventType":"onInviteLinkGenerated","link":"https://example.test/invite"})"},
      {AttributionCallback::onOpenStoreLinkGenerated, "https://example.test/store",
       R"({"eventType":"onOpenStoreLinkGenerated","link":"https://example.test/store"})"},
  };
  // The SDK's own thread hands the callbacks over; they run on the main thread.
  std::thread sdkThread([&] {
    for (const Case& c : cases) sdk_->Deliver(c.callback, c.payload);
  });
  // After the join every callback has been handed over, so the empty log below shows that they
  // were queued and not run on the SDK's thread.
  sdkThread.join();
  EXPECT_TRUE(events.empty());
  engine_->RunFrames(1);

  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].expected);
    EXPECT_EQ(events[i].name, "Trelvo event");
    EXPECT_EQ(events[i].level, "info");
    EXPECT_TRUE(events[i].onMainThread);
    EXPECT_EQ(events[i].data.dump(), cases[i].expected);
    ASSERT_LT(i, service_->calls.size());
    EXPECT_EQ(service_->calls[i].kind, Kind::CustomEvent);
    EXPECT_EQ(service_->calls[i].parameters.dump(), cases[i].expected);
  }
  // Only the store link is opened, after its event.
  EXPECT_EQ(platform_->openedUrls(), std::vector<std::string>{"https://example.test/store"});
}

TEST_F(AttributionTest, AStoreLinkIsOpenedAfterItsEventAndOnlyWhenItIsAWebAddress) {
  StartLibrary();
  engine_->Start();
  auto& receiver = AddAttribution();
  engine_->RunFrames(1);
  // Holds how many addresses had been opened when each event was reported. The first event sees 0,
  // so the opening follows it; the second sees 1 from the first link; the third still sees 1,
  // because the file address was refused.
  std::vector<std::size_t> openedAtEvent;
  const std::uint64_t id = zembra::ZembraAnalyticsBase::AddListener(
      [&](const std::string&, const std::string&, const Json&) { openedAtEvent.push_back(platform_->openedUrls().size()); });
  receiver.onOpenStoreLinkGenerated("https://example.test/app");
  testsupport::LogCapture log;
  receiver.onOpenStoreLinkGenerated("file:///etc/passwd");
  // The space disqualifies this one although its scheme is https.
  receiver.onOpenStoreLinkGenerated("https://example.test/a b");
  // The listener refers to locals of this test, so it is removed before they go out of scope.
  zembra::ZembraAnalyticsBase::RemoveListener(id);
  EXPECT_EQ(openedAtEvent, (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_EQ(platform_->openedUrls(), std::vector<std::string>{"https://example.test/app"});
  EXPECT_EQ(Named("Trelvo event").size(), 3u);
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "only plain http or https addresses are opened"));
}

TEST_F(AttributionTest, TheDesktopSdkReportsNothing) {
  zembra::attribution::Attribution::SetBackend(nullptr);  // the desktop SDK
  StartLibrary();
  engine_->Start();
  testsupport::LogCapture log;
  AddAttribution();
  // Several frames leave room for a late callback before the event log is checked to be empty.
  engine_->RunFrames(3);
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "no attribution to report"));
  EXPECT_TRUE(events.empty());
}

}  // namespace
