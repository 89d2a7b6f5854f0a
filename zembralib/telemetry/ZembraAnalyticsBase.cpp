/*
 * Sends one recorded event to up to three places: the engine's analytics service, the beacon
 * sender and the registered listeners. Info, Warn and Error meet in Record, which checks consent
 * first and then serves the three in that order. InfoBeaconOnly takes the same path without the
 * service. The listener list is the only state kept here; it is shared by all threads under its
 * own mutex.
 */
#include "zembralib/telemetry/ZembraAnalyticsBase.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Log.h"
#include "packages/analytics_service/AnalyticsService.h"
#include "zembralib/core/Consent.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/RunProps.h"

namespace zembra {

namespace {

using Json = nlohmann::ordered_json;

struct Listeners {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, ZembraAnalyticsBase::Listener>> entries;
};

// Created on first use, so a listener can be added during static initialization of another source
// file.
Listeners& TheListeners() {
  static Listeners listeners;
  return listeners;
}

// The data as the beacon carries it: an object, empty for none, a bare value
// under "value" (the beacon sender's rule).
Json AsBeaconMap(const Json& data) {
  if (data.is_object()) return data;
  if (data.is_null()) return Json::object();
  // An array counts as a bare value too: [1, 2] becomes {"value": [1, 2]}.
  return Json::object({{"value", data}});
}

// Works on a copy of the list taken under the lock. A listener removed while an event is being
// handed out can therefore still be called from that copy, so what it captures must outlive such a
// call.
void Notify(const char* level, const std::string& eventName, const Json& data) {
  std::vector<ZembraAnalyticsBase::Listener> listeners;
  {
    Listeners& l = TheListeners();
    std::lock_guard lock(l.mutex);
    // With nobody listening, the copy of the data is never built.
    if (l.entries.empty()) return;
    for (const auto& entry : l.entries) listeners.push_back(entry.second);
  }
  const Json body = AsBeaconMap(data);
  // Outside the lock: a listener may add or remove listeners.
  for (const auto& listener : listeners) listener(level, eventName, body);
}

}  // namespace

// The engine's analytics service must never cost the beacon: its answer is
// ignored and whatever it throws is logged.
void ZembraAnalyticsBase::CallAnalyticsService(const std::string& eventName, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    engine::Log::Warning("The analytics service failed on " + eventName + ": " + e.what());
  }
}

std::uint64_t ZembraAnalyticsBase::AddListener(Listener listener) {
  Listeners& l = TheListeners();
  std::lock_guard lock(l.mutex);
  // Ids start at 1 and are not reused after a removal, so an old id cannot remove a newer
  // listener.
  const std::uint64_t id = l.nextId++;
  l.entries.emplace_back(id, std::move(listener));
  return id;
}

void ZembraAnalyticsBase::RemoveListener(std::uint64_t id) {
  Listeners& l = TheListeners();
  std::lock_guard lock(l.mutex);
  std::erase_if(l.entries, [id](const auto& entry) { return entry.first == id; });
}

// Without consent nothing happens at all: no service call, no beacon, no listener.
void ZembraAnalyticsBase::Record(const char* level, const std::string& eventName, const Json& data,
                                 bool skipEngineAnalytics) {
  if (!ConsentGranted()) return;
  if (!skipEngineAnalytics) {
    CallAnalyticsService(eventName, [&] { zembra::analytics_service::AnalyticsService::CustomEvent(eventName, data); });
  }
  BeaconSender::TrackBeacon(level, eventName, data, BeaconSender::DefaultModule, false);
  // The sender's level is "warn" but listeners are promised "warning". The std::string makes this
  // a comparison of text, not of pointers.
  Notify(level == std::string("warn") ? "warning" : level, eventName, data);
}

void ZembraAnalyticsBase::InfoBeaconOnly(const std::string& eventName, const Json& data) {
  if (!ConsentGranted()) return;
  BeaconSender::Info(eventName, data, BeaconSender::DefaultModule, false);
  Notify("info", eventName, data);
}

void ZembraAnalyticsBase::Info(const std::string& eventName, const Json& data, bool skipEngineAnalytics) {
  Record("info", eventName, data, skipEngineAnalytics);
}

void ZembraAnalyticsBase::Warn(const std::string& eventName, const Json& data, bool skipEngineAnalytics) {
  Record("warn", eventName, data, skipEngineAnalytics);
}

// The properties are collected before Record checks consent, so an error event costs a full read
// even when it is then dropped.
void ZembraAnalyticsBase::Error(const std::string& eventName, const Json& data, bool skipEngineAnalytics) {
  Json props = GetRunProps();
  Json eventData;
  if (data.is_null()) {
    eventData = std::move(props);
  } else {
    eventData = AsBeaconMap(data);
    // Indexing overwrites an existing key in place and appends a new one. So {"code": 5} keeps
    // "code" first with the properties after it; if the collection failed, the result is {"code":
    // 5, "err": "..."}.
    for (auto it = props.begin(); it != props.end(); ++it) eventData[it.key()] = std::move(it.value());
  }
  Record("error", eventName, eventData, skipEngineAnalytics);
}

Json ZembraAnalyticsBase::GetRunProps() {
  try {
    return CollectRunProps();
  } catch (const std::exception& e) {
    // The log line and the "err" entry carry the same text, prefix included.
    const std::string message = std::string("Failed to collect system props: ") + e.what();
    engine::Log::Warning(message);
    return Json::object({{"err", message}});
  }
}

}  // namespace zembra
