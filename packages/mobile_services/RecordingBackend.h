#pragma once
// The test double: remembers every call, and lets the test decide logins and
// answer rating dialogs.
#include <string>
#include <utility>
#include <vector>

#include "packages/mobile_services/MobileServicesBackend.h"

namespace zembra::mobile_services {

class RecordingBackend : public Backend {
 public:
  struct Score {
    std::string leaderboardId;
    std::int64_t score;
  };
  struct Dialog {
    RatingDialogContent content;
    RatingCallback answer;
  };

  // Logins wait until the test ends them with CompleteLogin.
  void Login(std::function<void(bool success)> done) override { pendingLogins.push_back(std::move(done)); }
  void SubmitScore(const std::string& leaderboardId, std::int64_t score) override {
    scores.push_back({leaderboardId, score});
  }
  void ShowLeaderboard(const std::string& leaderboardId) override { leaderboardsShown.push_back(leaderboardId); }
  void ShowRatingDialog(const RatingDialogContent& content, RatingCallback answer) override {
    dialogs.push_back({content, std::move(answer)});
  }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  void ShareText(const std::string& text, const std::string& subject) override { shares.emplace_back(text, subject); }
  void Alert(const std::string& title, const std::string& message) override { alerts.emplace_back(title, message); }

  // Ends the oldest pending login; false when none is pending.
  bool CompleteLogin(bool success) {
    if (pendingLogins.empty()) return false;
    auto done = std::move(pendingLogins.front());
    pendingLogins.erase(pendingLogins.begin());
    done(success);
    return true;
  }
  // Answers the latest dialog.
  void Answer(UserAction action) {
    if (!dialogs.empty() && dialogs.back().answer) dialogs.back().answer(action);
  }

  std::vector<std::function<void(bool)>> pendingLogins;
  std::vector<Score> scores;
  std::vector<std::string> leaderboardsShown;
  std::vector<Dialog> dialogs;
  std::vector<std::string> urls;
  std::vector<std::pair<std::string, std::string>> shares;
  std::vector<std::pair<std::string, std::string>> alerts;
};

}  // namespace zembra::mobile_services
