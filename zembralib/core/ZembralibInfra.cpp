#include "zembralib/core/ZembralibInfra.h"

#include <mutex>
#include <optional>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/tasks/Delay.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "zembralib/engine/tasks/WhenAll.h"
#include "packages/social/Social.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/diagnostics/FPSCounter.h"
#include "zembralib/telemetry/AppAnalytics.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/GeoLocationUtils.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"

namespace zembra {

using Json = nlohmann::ordered_json;

// Written by the configuration task (a pool thread) and read by the
// "config" modifier on the flushing threads.
struct ZembralibInfra::StartupFacts {
  std::mutex mutex;
  bool configKnown = false;
  std::shared_ptr<ConfigData> configData;
  std::shared_ptr<const ExperimentHistory> experimentHistory;
  std::optional<std::string> errorText;
  std::atomic<bool> modifierAdded{false};
};

namespace {

using engine::ErrorText;

// Written on the main thread at start-up, read from any thread afterwards.
std::atomic<ZembralibInfra*> instance{nullptr};

// The telemetry's "system" when the game names none: the product's folder name.
std::string DefaultSystem() { return engine::Application::FolderName(); }

std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs on the main thread now, or there at the end of the frame.
void OnMainThread(std::function<void()> job) {
  if (engine::MainThread::IsMainThread()) {
    job();
  } else {
    engine::MainThread::Post(std::move(job));
  }
}

// The library's last word at the engine's quit, after every component
// heard of it: the final telemetry flush.
class LibraryQuitSystem : public engine::EngineSystem {
 public:
  void Quit() override {
    if (ZembralibInfra* infra = ZembralibInfra::Instance()) infra->FinishQuit();
  }
};

void AddConfigModifier(const std::shared_ptr<ZembralibInfra::StartupFacts>& facts) {
  if (facts->modifierAdded.exchange(true)) return;
  BeaconSender::AddModifier("config", [facts](BeaconIndividuals& beacon, Json& data) {
    std::lock_guard lock(facts->mutex);
    if (facts->errorText) {
      beacon.config_ver = "0.0.0";
      data["_configFetchError"] = *facts->errorText;
      return;
    }
    // The arms in effect when the beacon was stamped, which may be well
    // before it is prepared here, and the version of the document that named
    // them: the run's first resolution (shipped, cached and sticky values)
    // for what was recorded before the remote document was applied, also
    // while the remote attempt is still under way.
    if (!facts->experimentHistory) return;
    const auto inEffect = facts->experimentHistory->SnapshotAt(beacon.stamp);
    if (!inEffect) return;
    beacon.config_ver = inEffect->version;
    Json experiments = Json::object();
    for (const auto& [name, value] : inEffect->experiments) experiments[name] = value;
    beacon.experiments = std::move(experiments);
  });
}

engine::Task<> ConfigTask(std::shared_ptr<zembra::RemoteConfigBase> remote,
                          std::shared_ptr<ZembralibInfra::StartupFacts> facts) {
  if (!remote) co_return;
  std::shared_ptr<ConfigData> data = co_await remote->WaitForConfigData();
  const std::exception_ptr error = remote->RemoteLoadFeilException();
  std::lock_guard lock(facts->mutex);
  facts->configData = std::move(data);
  facts->experimentHistory = remote->experimentHistory();
  if (error) facts->errorText = ErrorText(error);
  facts->configKnown = true;
}

engine::Task<> CountryTask(ZembralibInfra* infra) {
  // The lookup tells the country service the player's address.
  if (!ConsentGranted()) co_return;
  // On the main thread, where the preference store lives (none without an engine).
  const std::optional<std::string> stored =
      engine::Engine::HasCurrent() ? PersistedData::Country() : std::optional<std::string>();
  if (stored) {
    BeaconSender::Commons().SetCountry(*stored);
    infra->FetchCountry();  // refreshes the stored country for later batches
    co_return;
  }
  co_await infra->FetchCountry();
}

// Bounded wait for the start-up to activate the sender; past that the queue
// goes out with what is known by then. Then the last flush.
engine::Task<> QuitFlush(std::shared_ptr<ZembralibInfra::StartupFacts> facts, std::int64_t activationDeadlineMs) {
  while (!BeaconSender::IsActivated() && SteadyNowMs() < activationDeadlineMs) {
    co_await engine::Delay(std::chrono::milliseconds(5));
  }
  if (!BeaconSender::IsActivated()) {
    engine::Log::Info("The library's start-up has not finished: sending the queued beacons with what is known");
    bool resolved;
    {
      std::lock_guard lock(facts->mutex);
      resolved = facts->experimentHistory != nullptr;
    }
    // The first resolution is known before the first frame: the queued
    // beacons carry its arms even when the remote attempt has not ended.
    if (resolved) AddConfigModifier(facts);
    BeaconSender::Activate(0);
  }
  co_await BeaconSender::FinalFlush();
}

}  // namespace

ZembralibInfra::ZembralibInfra(std::string env, std::string system, std::string component, std::string ver,
                               std::string remoteConfigUrl)
    : mainThread_(std::this_thread::get_id()), facts_(std::make_shared<StartupFacts>()) {
  SetInstance(this);
  if (env.empty()) {
    env = engine::Application::isDevelopmentBuild() || engine::Application::isEditor() ? "dev" : "production";
  }
  env_ = std::move(env);
  system_ = system.empty() ? DefaultSystem() : std::move(system);
  component_ = component.empty() ? "game" : std::move(component);
  ver_ = ver.empty() ? engine::Application::version() : std::move(ver);
  remoteConfigUrl_ = std::move(remoteConfigUrl);

  // The run's counters and the root object need the engine (its preference
  // store and scenes); a library used without one only reports.
  if (engine::Engine::HasCurrent()) {
    PersistedData::MarkRunStart();
    if (ConsentGranted()) BeaconSender::Commons();  // built now, with this run's number
    engine::GameObject& root = engine::GameObject::Create("Zembralib");
    engine::DontDestroyOnLoad(root);
    // The application-lifecycle analytics first: its creation sends
    // "app.open", the run's first beacon. Then the frame-rate counter.
    root.AddComponent<AppAnalytics>();
    root.AddComponent<FPSCounter>();
    root_ = root.shared_from_this();
    engine::Engine::Current().GetOrAddSystem<LibraryQuitSystem>();
  }

  std::shared_ptr<std::atomic<std::int32_t>> tracked = trackedErrors_;
  logSubscription_ = engine::Log::Subscribe(
      [tracked](const std::string& message, const std::string& stackTrace, engine::LogType type) {
        if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
        if (tracked->fetch_add(1) + 1 > MaxErrorsToTrack) return;
        const char* event = type == engine::LogType::Exception ? "Velmo exception" : "Velmo error";
        Json data = Json::object();
        data["condition"] = message;
        data["trace"] = stackTrace;
        // Beacons are recorded on the main thread; errors of other threads get there at the end of the frame.
        OnMainThread([event, data = std::move(data)] {
          try {
            BeaconSender::Error(event, data, BeaconSender::DefaultModule, true);
          } catch (...) {
            // A listener of the log must never throw into the code that logged.
          }
        });
      });
  logSubscribed_ = true;

  RemoteConfigBase::SetUnexpectedErrorReporter([](const std::string& message, std::exception_ptr error) {
    Json data = Json::object();
    data["error"] = ErrorText(error);
    OnMainThread([message, data = std::move(data)] { ZembraAnalyticsBase::Error(message, data); });
  });
}

ZembralibInfra::~ZembralibInfra() {
  if (logSubscribed_) engine::Log::Unsubscribe(logSubscription_);
  ZembralibInfra* self = this;
  instance.compare_exchange_strong(self, nullptr);
}

ZembralibInfra* ZembralibInfra::Instance() { return instance.load(std::memory_order_acquire); }

void ZembralibInfra::SetInstance(ZembralibInfra* value) { instance.store(value, std::memory_order_release); }

bool ZembralibInfra::AssertMainThread(const std::string& operationName, bool noException) const {
  if (std::this_thread::get_id() == mainThread_) return true;
  const std::string message = "Operation " + operationName + " was executed from outside the main thread";
  if (noException) {
    engine::Log::Error(message);
    return false;
  }
  throw engine::InvalidOperationError(message);
}

engine::Task<> ZembralibInfra::AsyncInit() {
  zembra::social::SocialSdk& sdk = zembra::social::Social::Sdk();
  if (sdk.IsInitialized()) {
    sdk.ActivateApp();
  } else {
    sdk.Init([] { zembra::social::Social::Sdk().ActivateApp(); });
  }
  std::shared_ptr<StartupFacts> facts = facts_;
  {
    std::lock_guard lock(facts->mutex);
    facts->configKnown = false;
    facts->configData.reset();
    facts->experimentHistory = remoteConfigBase_ ? remoteConfigBase_->experimentHistory() : nullptr;
    facts->errorText.reset();
  }
  // The first resolution's snapshot, for the beacons stored before the
  // sender is active (kept with the run's commons, so a killed run's early
  // beacons still name their arms).
  if (facts->experimentHistory) {
    if (const auto first = facts->experimentHistory->SnapshotAt(0)) {
      Json experiments = Json::object();
      for (const auto& [name, value] : first->experiments) experiments[name] = value;
      BeaconSender::SetEarlyArms(first->version, std::move(experiments));
    }
  }
  const std::shared_ptr<std::atomic<bool>> complete = asyncInitComplete_;
  const std::shared_ptr<zembra::RemoteConfigBase> remote = remoteConfigBase_;
  engine::Task<> configTask = ConfigTask(remote, facts);
  engine::Task<> countryTask = CountryTask(this);
  co_await engine::WhenAll(configTask, countryTask);
  if (remote) AddConfigModifier(facts);
  BeaconSender::Activate(0);
  complete->store(true);
}

engine::Task<> ZembralibInfra::FetchCountry() {
  const std::string code = co_await GeoLocationUtils::WaitForCountryCode();
  // The stored country is main-thread state.
  co_await engine::MainThread::SwitchTo();
  std::optional<std::string> stored;
  if (engine::Engine::HasCurrent()) {
    if (code != GeoLocationUtils::ErrorCode) PersistedData::SetCountry(code);
    stored = PersistedData::Country();
  }
  BeaconSender::Commons().SetCountry(stored ? *stored : code);
}

void ZembralibInfra::Quit() {
  std::int64_t unset = -1;
  quitRequestedAtMs_.compare_exchange_strong(unset, SteadyNowMs());
  if (engine::Engine::HasCurrent()) {
    // The engine tells every component at the end of the frame, then its
    // quit runs FinishQuit.
    engine::Engine::Current().RequestQuit();
    return;
  }
  QuitFlush(facts_, SteadyNowMs() + QuitActivationWait.count());
}

bool ZembralibInfra::FinishQuit() {
  if (quitFinished_.exchange(true)) return true;
  std::int64_t started = quitRequestedAtMs_.load();
  if (started < 0) started = SteadyNowMs();
  const std::int64_t deadline = started + QuitBudget.count();
  engine::Task<> flush = QuitFlush(facts_, started + QuitActivationWait.count());
  // The start-up's last steps and the remote configuration finish on the
  // main thread: keep running its queue while waiting.
  while (!flush.IsCompleted() && SteadyNowMs() < deadline) {
    if (engine::MainThread::IsMainThread()) engine::MainThread::RunPending();
    flush.Wait(std::chrono::milliseconds(5));
  }
  // Whatever is not confirmed by now stays in the outbox for the next start.
  // The sender's threads are joined (a post in progress cancelled), then the
  // HTTP client's requests in flight are cancelled and its thread joined:
  // only then is libcurl cleaned up, and OpenSSL's exit handlers find no
  // thread of ours in a handshake.
  BeaconSender::Shutdown();
  HttpUtils::Shutdown();
  if (engine::Engine::HasCurrent()) engine::PlayerPrefs::Save();
  if (!flush.IsCompleted()) {
    const std::size_t waiting = BeaconSender::QueuedCount();
    engine::Log::Warning("The last beacons were not confirmed in time: " + std::to_string(waiting) +
                         " wait in the telemetry outbox for the next start");
    return false;
  }
  return true;
}

std::int32_t ZembralibInfra::trackedErrorsCount() const { return trackedErrors_->load(); }

engine::GameObject* ZembralibInfra::ZembralibOjbect() const { return root_.lock().get(); }

}  // namespace zembra
