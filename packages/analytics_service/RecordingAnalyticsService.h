#pragma once
// A test double: remembers every call in order, and refuses them all when told to.
#include <string>
#include <vector>

#include "packages/analytics_service/AnalyticsServiceBackend.h"

namespace zembra::analytics_service {

class RecordingAnalyticsService : public AnalyticsServiceBackend {
 public:
  enum class Kind { CustomEvent, ScreenVisit, LevelStart };
  struct Call {
    Kind kind;
    std::string name;                   // event or screen name; empty for a level start
    nlohmann::ordered_json parameters;  // custom events: the map or null
    int levelIndex = 0;                 // level starts
  };

  AnalyticsResult CustomEvent(const std::string& eventName, const nlohmann::ordered_json& parameters) override {
    calls.push_back({Kind::CustomEvent, eventName, parameters, 0});
    return answer();
  }
  AnalyticsResult ScreenVisit(const std::string& screenName) override {
    calls.push_back({Kind::ScreenVisit, screenName, nullptr, 0});
    return answer();
  }
  AnalyticsResult LevelStart(int levelIndex) override {
    calls.push_back({Kind::LevelStart, "", nullptr, levelIndex});
    return answer();
  }

  std::vector<Call> calls;
  bool refuse = false;

 private:
  AnalyticsResult answer() const { return refuse ? AnalyticsResult::Refused : AnalyticsResult::Ok; }
};

}  // namespace zembra::analytics_service
