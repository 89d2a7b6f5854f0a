#include "zembralib/telemetry/ZembraAnalyticsBase.h"

#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/Log.h"

namespace zembra {

namespace {

struct Listeners {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, ZembraAnalyticsBase::Listener>> entries;
};

Listeners& TheListeners() {
  static Listeners listeners;
  return listeners;
}

}  // namespace

std::uint64_t ZembraAnalyticsBase::AddListener(Listener listener) {
  Listeners& l = TheListeners();
  std::lock_guard lock(l.mutex);
  const std::uint64_t id = l.nextId++;
  l.entries.emplace_back(id, std::move(listener));
  return id;
}

void ZembraAnalyticsBase::RemoveListener(std::uint64_t id) {
  Listeners& l = TheListeners();
  std::lock_guard lock(l.mutex);
  std::erase_if(l.entries, [id](const auto& entry) { return entry.first == id; });
}

void ZembraAnalyticsBase::Record(const char* level, const std::string& eventName,
                                 const nlohmann::ordered_json& data) {
  // An event with no data carries an empty object, as it will on the wire.
  const nlohmann::ordered_json body = data.is_null() ? nlohmann::ordered_json::object() : data;
  engine::Log::Debug(std::string(kLogPrefix) + level + " " + eventName + " " + body.dump());
  std::vector<Listener> listeners;
  {
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mutex);
    for (const auto& entry : l.entries) listeners.push_back(entry.second);
  }
  // Outside the lock: a listener may add or remove listeners.
  for (const Listener& listener : listeners) listener(level, eventName, body);
}

void ZembraAnalyticsBase::Info(const std::string& eventName, const nlohmann::ordered_json& data, bool) {
  Record("info", eventName, data);
}

void ZembraAnalyticsBase::Warn(const std::string& eventName, const nlohmann::ordered_json& data, bool) {
  Record("warning", eventName, data);
}

void ZembraAnalyticsBase::Error(const std::string& eventName, const nlohmann::ordered_json& data, bool) {
  Record("error", eventName, data);
}

}  // namespace zembra
