#pragma once
// The online leaderboard "main". The mobile services package that would carry
// the score to a platform leaderboard is not part of this build yet, so the
// service only remembers what the game reported (the best and the last score).
#include <cstdint>
#include <optional>

#include "services/Singelton.h"

class LeaderboardSystem : public Singelton<LeaderboardSystem> {
 public:
  static constexpr const char* kLeaderboardName = "main";

  // Called after every successful placement with the current score.
  void ReportScore(std::int64_t score);

  std::optional<std::int64_t> lastReportedScore() const { return lastReported_; }
  std::optional<std::int64_t> bestReportedScore() const { return bestReported_; }
  int reportCount() const { return reportCount_; }

 private:
  std::optional<std::int64_t> lastReported_;
  std::optional<std::int64_t> bestReported_;
  int reportCount_ = 0;
};
