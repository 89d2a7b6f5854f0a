#pragma once
// The online leaderboard "main" through the mobile services: the game reports
// its score after every placement, the leaderboard button opens the
// leaderboard screen, and the outcomes of the package's automatic login are
// reported as "gameservices.login_ok" / "gameservices.login_fail" (each at
// most once per enabling: a handler drops its own registration when it runs).
#include <cstdint>
#include <optional>

#include "services/Singelton.h"

class LeaderboardSystem : public Singelton<LeaderboardSystem> {
 public:
  static constexpr const char* kLeaderboardName = "main";

  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

  // Called after every successful placement with the current score. Dropped
  // while logged out (nothing is queued and no event is sent).
  void ReportScore(std::int64_t score);
  // Bound to the leaderboard button.
  void OpenLeaderboard();

  void OnUserLoginSucceeded();
  void OnUserLoginFailed();

  // What reached the leaderboard in this run (diagnostics, tests).
  std::optional<std::int64_t> lastReportedScore() const { return lastReported_; }
  int reportCount() const { return reportCount_; }

 private:
  std::optional<std::uint64_t> successSubscription_;
  std::optional<std::uint64_t> failureSubscription_;
  std::optional<std::int64_t> lastReported_;
  int reportCount_ = 0;
};
