#include "zembralib/core/ZembralibInfra.h"

#include <atomic>
#include <cctype>

#include "engine/core/Application.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace zembra {

namespace {

// Written on the main thread at start-up, read from any thread afterwards.
std::atomic<ZembralibInfra*> instance{nullptr};

std::string DefaultSystem() {
  std::string system = engine::Application::productName();
  for (char& c : system) {
    if (c == ' ') {
      c = '-';
    } else {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return system;
}

}  // namespace

ZembralibInfra::ZembralibInfra(std::string env, std::string system, std::string component, std::string ver,
                               std::string remoteConfigUrl)
    : mainThread_(std::this_thread::get_id()) {
  if (env.empty()) {
    env = engine::Application::isDevelopmentBuild() || engine::Application::isEditor() ? "dev" : "production";
  }
  env_ = std::move(env);
  system_ = system.empty() ? DefaultSystem() : std::move(system);
  component_ = component.empty() ? "game" : std::move(component);
  ver_ = ver.empty() ? engine::Application::version() : std::move(ver);
  remoteConfigUrl_ = std::move(remoteConfigUrl);
  // Published last, so another thread that finds the instance sees it whole.
  SetInstance(this);
}

ZembralibInfra::~ZembralibInfra() {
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

}  // namespace zembra
