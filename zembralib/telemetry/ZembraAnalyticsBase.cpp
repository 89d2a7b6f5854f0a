#include "zembralib/telemetry/ZembraAnalyticsBase.h"

#include "engine/core/Log.h"

namespace zembra {

void ZembraAnalyticsBase::Record(const char* level, const std::string& eventName,
                                 const nlohmann::ordered_json& data) {
  // An event with no data carries an empty object, as it will on the wire.
  const nlohmann::ordered_json body = data.is_null() ? nlohmann::ordered_json::object() : data;
  engine::Log::Debug(std::string(kLogPrefix) + level + " " + eventName + " " + body.dump());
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
