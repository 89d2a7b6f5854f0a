#pragma once
// The engine's analytics service, as the analytics facade calls it. Calls go
// to the installed backend (by default LogAnalyticsService). Main thread only.
#include <memory>
#include <string>

#include "packages/analytics_service/AnalyticsServiceBackend.h"

namespace zembra::analytics_service {

class AnalyticsService {
 public:
  static AnalyticsResult CustomEvent(const std::string& eventName,
                                     const nlohmann::ordered_json& parameters = nullptr);
  static AnalyticsResult ScreenVisit(const std::string& screenName);
  static AnalyticsResult LevelStart(int levelIndex);

  // Replaces the backend (nullptr: back to the log backend).
  static void SetBackend(std::unique_ptr<AnalyticsServiceBackend> backend);
  static AnalyticsServiceBackend& Backend();
};

}  // namespace zembra::analytics_service
