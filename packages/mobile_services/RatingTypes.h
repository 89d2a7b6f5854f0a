#pragma once
// The rating prompt's vocabulary: the player's four answers and the texts of
// the dialog that asks.
#include <functional>
#include <string>

namespace zembra::mobile_services {

enum class UserAction { Refuse, Postpone, Feedback, Rate };

// "Refuse", "Postpone", "Feedback" or "Rate".
const char* UserActionName(UserAction action);

struct RatingDialogContent {
  std::string title = "Rate Brimple";
  std::string message = "Enjoying Brimple? A rating helps a lot. It only takes a moment.";
  std::string rateButtonText = "Rate Now";
  std::string feedbackButtonText = "Send Feedback";
  std::string postponeButtonText = "Later";
  std::string refuseButtonText = "Don't Ask Again";

  // The package's default texts.
  static RatingDialogContent Default() { return {}; }
};

using RatingCallback = std::function<void(UserAction)>;

}  // namespace zembra::mobile_services
