#pragma once
// What the platform does for the mobile services layer: log in, keep and show
// leaderboards, show the rating dialog, open addresses, share text and show
// alerts. MobileServices holds one backend; DesktopBackend is the default,
// RecordingBackend the test double.
#include <cstdint>
#include <functional>
#include <string>

#include "packages/mobile_services/RatingTypes.h"

namespace zembra::mobile_services {

class Backend {
 public:
  virtual ~Backend() = default;

  // Starts one login attempt; done(success) is called once, later, on the main thread.
  virtual void Login(std::function<void(bool success)> done) = 0;
  // Submits a score to the platform leaderboard `leaderboardId`.
  virtual void SubmitScore(const std::string& leaderboardId, std::int64_t score) = 0;
  // Shows the leaderboard over the game (all-time scores).
  virtual void ShowLeaderboard(const std::string& leaderboardId) = 0;
  // Shows the rating dialog; answer is called once with the player's choice.
  virtual void ShowRatingDialog(const RatingDialogContent& content, RatingCallback answer) = 0;
  // Opens a web page or a mailto: address with the desktop's handler.
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void ShareText(const std::string& text, const std::string& subject) = 0;
  // A dialog with a single dismiss button.
  virtual void Alert(const std::string& title, const std::string& message) = 0;
};

}  // namespace zembra::mobile_services
