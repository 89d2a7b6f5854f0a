#pragma once
// Where the engine's analytics events go on this machine. Callers ignore
// the answer: a refused event changes nothing for them.
#include <string>

#include <nlohmann/json.hpp>

namespace zembra::analytics_service {

enum class AnalyticsResult { Ok, Refused };

class AnalyticsServiceBackend {
 public:
  virtual ~AnalyticsServiceBackend() = default;
  // parameters: a JSON object, or null for an event without parameters.
  virtual AnalyticsResult CustomEvent(const std::string& eventName, const nlohmann::ordered_json& parameters) = 0;
  virtual AnalyticsResult ScreenVisit(const std::string& screenName) = 0;
  virtual AnalyticsResult LevelStart(int levelIndex) = 0;
};

// The desktop has no analytics service of its own: every event becomes one
// debug line of the engine log, for example
//   analytics service: custom event level.start {"level_num":1}
//   analytics service: screen visit shop
//   analytics service: level start 3
class LogAnalyticsService : public AnalyticsServiceBackend {
 public:
  AnalyticsResult CustomEvent(const std::string& eventName, const nlohmann::ordered_json& parameters) override;
  AnalyticsResult ScreenVisit(const std::string& screenName) override;
  AnalyticsResult LevelStart(int levelIndex) override;
};

}  // namespace zembra::analytics_service
