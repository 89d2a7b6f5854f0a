#pragma once
// The desktop platform behind the mobile services:
//   login        succeeds (or fails with Settings::loginFails) at the end of the frame
//   leaderboards LocalLeaderboard files in the data folder, shown by LeaderboardScreen
//   rating       RatingDialog inside the game
//   addresses    SDL_OpenURL (headless: a log line)
//   sharing      none: "Sharing is not supported on non mobile platforms" is logged
//   alerts       SDL's message box with one button; where the window can have
//                none, AlertDialog inside the game (headless: a log line)
#include <map>
#include <memory>

#include "packages/mobile_services/LocalLeaderboard.h"
#include "packages/mobile_services/MobileServicesBackend.h"

namespace zembra::mobile_services {

class DesktopBackend : public Backend {
 public:
  void Login(std::function<void(bool success)> done) override;
  void SubmitScore(const std::string& leaderboardId, std::int64_t score) override;
  void ShowLeaderboard(const std::string& leaderboardId) override;
  void ShowRatingDialog(const RatingDialogContent& content, RatingCallback answer) override;
  void OpenUrl(const std::string& url) override;
  void ShareText(const std::string& text, const std::string& subject) override;
  void Alert(const std::string& title, const std::string& message) override;

  // The board kept for an identifier in the current data folder.
  LocalLeaderboard& Board(const std::string& leaderboardId);

 private:
  std::map<std::filesystem::path, std::unique_ptr<LocalLeaderboard>> boards_;
};

}  // namespace zembra::mobile_services
