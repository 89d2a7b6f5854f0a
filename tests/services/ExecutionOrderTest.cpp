// The lifecycle analytics run before the ordinary components, whatever the
// order the components were made in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "tests/support/TempDir.h"
#include "zembralib/telemetry/AppAnalytics.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Borrowed pointer to the running test's local list. FocusProbe dereferences it unchecked, so it
// must be set before a focus change can reach a probe.
std::vector<std::string>* g_events = nullptr;

// An ordinary component: notes which events had been sent when it heard of the focus change.
class FocusProbe : public engine::Component {
 public:
  // Copies the list as it stands during the call, so events sent after the probe's turn don't
  // appear in `seen`.
  void OnApplicationFocus(bool) override { seen = *g_events; }
  std::vector<std::string> seen;
};

}  // namespace

TEST(ExecutionOrderTest, AppAnalyticsHearsOfFocusBeforeComponentsMadeEarlier) {
  testsupport::TempDir dir;
  engine::Application::SetPersistentDataPath(dir.path());
  std::vector<std::string> events;
  g_events = &events;
  const auto id = zembra::ZembraAnalyticsBase::AddListener(
      [&events](const std::string&, const std::string& name, const nlohmann::ordered_json&) { events.push_back(name); });
  {
    // The inner scope destroys the engine while the listener, `events` and `g_events` are all
    // still valid.
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    engine.AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    engine.Start();
    // The probe is made first on purpose: if creation order decided, it would copy the list before
    // the analytics had added the focus event.
    auto& probe = engine::GameObject::Create("Probe").AddComponent<FocusProbe>();
    auto& analytics = engine::GameObject::Create("Lifecycle").AddComponent<zembra::AppAnalytics>();
    EXPECT_LT(analytics.ExecutionOrder(), probe.ExecutionOrder());
    engine.Step();
    engine.NotifyFocus(false);
    ASSERT_FALSE(probe.seen.empty());
    // The copy ending in this event shows that the analytics had already handled the same focus
    // change.
    EXPECT_EQ(probe.seen.back(), "app.lose_focus");
  }
  zembra::ZembraAnalyticsBase::RemoveListener(id);
  g_events = nullptr;
}
