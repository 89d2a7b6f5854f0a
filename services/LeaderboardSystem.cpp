#include "services/LeaderboardSystem.h"

void LeaderboardSystem::ReportScore(std::int64_t score) {
  lastReported_ = score;
  if (!bestReported_ || *bestReported_ < score) bestReported_ = score;
  ++reportCount_;
}
