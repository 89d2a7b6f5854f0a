#pragma once
// The generic analytics operations: an information, warning or error event
// with a name and a data map. Static only; no instance is ever made.
//
// For now an event is written to the engine log at debug level as
//   analytics <level> <event name> <data as compact JSON>
// (for example `analytics info level.ready {"level_num":1}`) and handed to
// the event listeners (the stand-in for the engine's analytics service; tests
// listen there). The beacon sender is not wired in yet.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zembra {

class ZembraAnalyticsBase {
 public:
  // data: a JSON object (the event's map) or null for no data.
  static void Info(const std::string& eventName, const nlohmann::ordered_json& data = nullptr,
                   bool skipVelmoAnalytics = false);
  static void Warn(const std::string& eventName, const nlohmann::ordered_json& data = nullptr,
                   bool skipVelmoAnalytics = false);
  static void Error(const std::string& eventName, const nlohmann::ordered_json& data = nullptr,
                    bool skipVelmoAnalytics = false);

  // The prefix of every analytics log line ("analytics ").
  static constexpr const char* kLogPrefix = "analytics ";

  // Called on the recording thread for every event: level ("info",
  // "warning", "error"), name and data (an object, empty for none).
  using Listener =
      std::function<void(const std::string& level, const std::string& eventName, const nlohmann::ordered_json& data)>;
  static std::uint64_t AddListener(Listener listener);
  static void RemoveListener(std::uint64_t id);

 protected:
  static void Record(const char* level, const std::string& eventName, const nlohmann::ordered_json& data);
};

}  // namespace zembra
