#pragma once
// The one instance of the library in a running game: the identity the game
// reports itself under (environment, system, component, version), the main
// thread, and the typed remote configuration built by Init<T>().
#include <memory>
#include <string>
#include <thread>

namespace zembra {

class RemoteConfigBase;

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

 private:
  std::string env_;
  std::string system_;
  std::string component_;
  std::string ver_;
  std::string remoteConfigUrl_;
  std::thread::id mainThread_;
};

}  // namespace zembra
