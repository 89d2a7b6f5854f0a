#pragma once
// The one instance of the library in a running game: the identity the game
// reports itself under (environment, system, component, version), the main
// thread, and the typed remote configuration built by Init<T>().
#include <memory>
#include <string>
#include <thread>

#include "zembralib/remoteconfig/RemoteConfig.h"

namespace zembra {

class ZembralibInfra {
 public:
  // Unset arguments take the library's defaults: Env "dev" in a development
  // build, else "production"; System the product name with spaces replaced by
  // "-" and lower-cased; Component "game"; Ver the application's version.
  // Remembers the calling thread as the main thread and becomes Instance().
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
  // With no address the record comes from the local documents only. Errors of
  // the local resolution (a missing default document) propagate.
  template <class TConfig>
  std::shared_ptr<RemoteConfig<TConfig>> Init() {
    auto remote = std::make_shared<RemoteConfig<TConfig>>(remoteConfigUrl_);
    remoteConfigBase_ = remote;
    initComplete_ = true;
    return remote;
  }

  // The remote configuration built by Init; null before.
  const std::shared_ptr<zembra::RemoteConfigBase>& RemoteConfigBase() const { return remoteConfigBase_; }
  void SetRemoteConfigBase(std::shared_ptr<zembra::RemoteConfigBase> remote) { remoteConfigBase_ = std::move(remote); }
  bool HasRemoteConfig() const { return remoteConfigBase_ != nullptr; }
  // True once Init has finished its synchronous part.
  bool InitComplete() const { return initComplete_; }

 private:
  std::string env_;
  std::string system_;
  std::string component_;
  std::string ver_;
  std::string remoteConfigUrl_;
  std::thread::id mainThread_;
  std::shared_ptr<zembra::RemoteConfigBase> remoteConfigBase_;
  bool initComplete_ = false;
};

}  // namespace zembra
