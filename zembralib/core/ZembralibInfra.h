#pragma once
// The one instance of the library in a running game. The constructor fixes
// the identity the game reports itself under (environment, system,
// component, version), captures the main thread, marks the run start,
// creates the library's root object "Zembralib" with its standing
// components and forwards the first engine errors to telemetry. Init<T>()
// resolves the configuration and starts the asynchronous start-up, which
// waits for the remote configuration and the country, adds the "config"
// beacon modifier and activates the beacon sender. Quit() ends the run with
// the queued telemetry posted.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "zembralib/engine/tasks/Task.h"
#include "zembralib/remoteconfig/RemoteConfig.h"

namespace zembra::engine {
class GameObject;
}

namespace zembra {

class ZembralibInfra {
 public:
  static constexpr std::int32_t MaxErrorsToTrack = 10;
  // At quit: how long to wait for the start-up to activate the sender, and
  // how long in all before the process is let go whatever the endpoints do.
  static constexpr std::chrono::milliseconds QuitActivationWait{1500};
  static constexpr std::chrono::milliseconds QuitBudget{5000};

  // Unset arguments take the library's defaults: Env "dev" in a development
  // build, else "production"; System the product name with spaces replaced by
  // "-" and lower-cased; Component "game"; Ver the application's version.
  // Remembers the calling thread as the main thread and becomes Instance().
  // With a running engine it also marks the run start, creates the root
  // object and (on the engine's quit) sends the last telemetry.
  explicit ZembralibInfra(std::string env = {}, std::string system = {}, std::string component = {},
                          std::string ver = {}, std::string remoteConfigUrl = {});
  ~ZembralibInfra();
  ZembralibInfra(const ZembralibInfra&) = delete;
  ZembralibInfra& operator=(const ZembralibInfra&) = delete;

  // The instance the last constructor made (nullptr before, or after it was destroyed).
  static ZembralibInfra* Instance();
  static void SetInstance(ZembralibInfra* instance);

  const std::string& Env() const { return env_; }
  void SetEnv(std::string env) { env_ = std::move(env); }
  const std::string& System() const { return system_; }
  void SetSystem(std::string system) { system_ = std::move(system); }
  const std::string& Component() const { return component_; }
  void SetComponent(std::string component) { component_ = std::move(component); }
  const std::string& Ver() const { return ver_; }
  void SetVer(std::string ver) { ver_ = std::move(ver); }
  const std::string& remoteConfigUrl() const { return remoteConfigUrl_; }

  // True on the thread that ran the constructor. Elsewhere: with
  // `noException` writes "Operation <name> was executed from outside the main
  // thread" to the log at error level and returns false; otherwise throws
  // engine::InvalidOperationError with that message.
  bool AssertMainThread(const std::string& operationName, bool noException = false) const;

  // Builds the typed remote configuration on the configuration address: it
  // resolves the first record before returning and starts the remote fetch.
  // With no address the record comes from the local documents only. Then
  // starts AsyncInit() without waiting for it. Errors of the local
  // resolution (a missing default document) propagate.
  template <class TConfig>
  std::shared_ptr<RemoteConfig<TConfig>> Init() {
    auto remote = std::make_shared<RemoteConfig<TConfig>>(remoteConfigUrl_);
    remoteConfigBase_ = remote;
    asyncInitTask_ = AsyncInit();
    initComplete_ = true;
    return remote;
  }

  // The social SDK is started, the configuration attempt and the country
  // awaited; then the "config" modifier goes on every beacon and the beacon
  // sender is activated. Started by Init.
  engine::Task<> AsyncInit();
  // The country lookup; a real code is stored, and the beacon commons take
  // the stored country (or the code just received when none is stored).
  engine::Task<> FetchCountry();

  // Ends the run with its telemetry sent: asks the engine to quit, so every
  // component hears of it (their last beacons, "app.close" among them, are
  // queued), then posts everything queued, waiting a bounded time for the
  // start-up to activate the sender and activating it itself past that.
  // Returns at once. Without an engine only the final flush runs.
  void Quit();
  // The part of the quit that runs on the engine's quit, after the
  // components: blocks the main thread until the last post has finished or
  // QuitBudget has passed since Quit (or since this call). Returns true
  // when everything queued was sent.
  bool FinishQuit();

  // The remote configuration built by Init; null before.
  const std::shared_ptr<zembra::RemoteConfigBase>& RemoteConfigBase() const { return remoteConfigBase_; }
  void SetRemoteConfigBase(std::shared_ptr<zembra::RemoteConfigBase> remote) { remoteConfigBase_ = std::move(remote); }
  bool HasRemoteConfig() const { return remoteConfigBase_ != nullptr; }
  // True once Init has finished its synchronous part.
  bool InitComplete() const { return initComplete_; }
  // True once the asynchronous start-up has finished without error.
  bool AsyncInitComplete() const { return asyncInitComplete_->load(); }
  const engine::Task<>& AsyncInitTask() const { return asyncInitTask_; }

  // Engine errors and exceptions seen so far (the first MaxErrorsToTrack
  // became beacons).
  std::int32_t trackedErrorsCount() const;

  // The library's root object (kept across scene loads); null without an engine.
  // (ZembralibObject is the same call, spelled correctly; both stay.)
  engine::GameObject* ZembralibOjbect() const;
  engine::GameObject* ZembralibObject() const { return ZembralibOjbect(); }

  // What the "config" modifier reads: kept by the configuration task.
  struct StartupFacts;

 private:
  void ForwardEngineLog(const std::string& message, const std::string& stackTrace, int kind);

  std::string env_;
  std::string system_;
  std::string component_;
  std::string ver_;
  std::string remoteConfigUrl_;
  std::thread::id mainThread_;
  std::shared_ptr<zembra::RemoteConfigBase> remoteConfigBase_;
  bool initComplete_ = false;
  std::shared_ptr<std::atomic<bool>> asyncInitComplete_ = std::make_shared<std::atomic<bool>>(false);
  engine::Task<> asyncInitTask_;
  std::shared_ptr<StartupFacts> facts_;
  std::uint64_t logSubscription_ = 0;
  bool logSubscribed_ = false;
  std::shared_ptr<std::atomic<std::int32_t>> trackedErrors_ = std::make_shared<std::atomic<std::int32_t>>(0);
  std::weak_ptr<engine::GameObject> root_;
  // When Quit was called (steady clock), for the quit's time budget.
  std::atomic<std::int64_t> quitRequestedAtMs_{-1};
  std::atomic<bool> quitFinished_{false};
};

}  // namespace zembra
