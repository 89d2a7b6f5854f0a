/*
 * Forwards analytics calls to one process-wide backend and supplies the default one, which writes
 * them to the debug log. The static calls go through Backend(), which creates the log backend on
 * demand, so no set-up is needed before the first event. The backend's result goes back to the
 * caller unchanged.
 */
#include "packages/analytics_service/AnalyticsService.h"

#include "zembralib/engine/core/Log.h"

namespace zembra::analytics_service {

namespace {

std::unique_ptr<AnalyticsServiceBackend>& Slot() {
  static std::unique_ptr<AnalyticsServiceBackend> backend;
  return backend;
}

}  // namespace

AnalyticsResult LogAnalyticsService::CustomEvent(const std::string& eventName,
                                                 const nlohmann::ordered_json& parameters) {
  std::string line = "analytics service: custom event " + eventName;
  // Null would dump as the word "null", so it is left off the line; an empty object still prints
  // as {}.
  if (!parameters.is_null()) line += " " + parameters.dump();
  engine::Log::Debug(line);
  return AnalyticsResult::Ok;
}

AnalyticsResult LogAnalyticsService::ScreenVisit(const std::string& screenName) {
  engine::Log::Debug("analytics service: screen visit " + screenName);
  return AnalyticsResult::Ok;
}

AnalyticsResult LogAnalyticsService::LevelStart(int levelIndex) {
  engine::Log::Debug("analytics service: level start " + std::to_string(levelIndex));
  return AnalyticsResult::Ok;
}

AnalyticsResult AnalyticsService::CustomEvent(const std::string& eventName, const nlohmann::ordered_json& parameters) {
  return Backend().CustomEvent(eventName, parameters);
}

AnalyticsResult AnalyticsService::ScreenVisit(const std::string& screenName) {
  return Backend().ScreenVisit(screenName);
}

AnalyticsResult AnalyticsService::LevelStart(int levelIndex) { return Backend().LevelStart(levelIndex); }

void AnalyticsService::SetBackend(std::unique_ptr<AnalyticsServiceBackend> backend) { Slot() = std::move(backend); }

// The slot owns the backend, so a reference kept from here dangles once SetBackend() replaces it.
AnalyticsServiceBackend& AnalyticsService::Backend() {
  if (!Slot()) Slot() = std::make_unique<LogAnalyticsService>();
  return *Slot();
}

}  // namespace zembra::analytics_service
