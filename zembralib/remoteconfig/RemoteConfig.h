#pragma once
// The typed front of the remote configuration for one record type T (the
// game uses RemoteConfig<Config>).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "zembralib/engine/tasks/Task.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/ListenerList.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace zembra {

template <class T>
class RemoteConfig : public RemoteConfigBase {
  static_assert(std::is_base_of_v<ConfigBase, T>, "a remote config record derives from ConfigBase");

 public:
  explicit RemoteConfig(std::string configUri)
      : RemoteConfigBase(T::Type(), std::move(configUri)), onConfigLoaded_(std::make_shared<TypedListeners>()) {
    // The base raises its event on the main thread, after this constructor
    // (which runs there) has returned, so this listener is always in place.
    AddOnConfigBaseLoaded([typed = onConfigLoaded_](const std::shared_ptr<ConfigBase>& config) {
      typed->Raise(std::static_pointer_cast<T>(config));
    });
  }

  // The live record; null only while the local part is still running.
  std::shared_ptr<T> GetConfig() const { return std::static_pointer_cast<T>(GetConfigBase()); }

  // The live record, once the remote attempt has finished.
  engine::Task<std::shared_ptr<T>> WaitForConfig() const { return Typed(WaitForConfigBase()); }

  // Raised once, on the main thread, with the record when the remote attempt
  // finished without an unexpected error. Safe to add and remove from any thread.
  using ConfigListener = std::function<void(const std::shared_ptr<T>&)>;
  std::uint64_t AddOnConfigLoaded(ConfigListener listener) { return onConfigLoaded_->Add(std::move(listener)); }
  bool RemoveOnConfigLoaded(std::uint64_t id) { return onConfigLoaded_->Remove(id); }

 private:
  using TypedListeners = ListenerList<std::shared_ptr<T>>;

  static engine::Task<std::shared_ptr<T>> Typed(engine::Task<std::shared_ptr<ConfigBase>> base) {
    co_return std::static_pointer_cast<T>(co_await base);
  }

  std::shared_ptr<TypedListeners> onConfigLoaded_;
};

}  // namespace zembra
