#pragma once
// The mobile services the game calls: the runtime, game services (login,
// leaderboards), store review (the rating prompt and its rules), sharing and
// native alerts. Static facades over one Backend (the desktop one unless
// replaced). Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "packages/mobile_services/MobileServicesBackend.h"
#include "packages/mobile_services/MobileServicesSettings.h"
#include "packages/mobile_services/RatingTypes.h"

namespace zembra::mobile_services {

class MobileServices {
 public:
  static bool IsInitialized();
  // Records the installation time on the first run and, with autoLogin, starts
  // the login; its outcome arrives through the GameServices login events.
  // Initialising twice does nothing.
  static void Initialize();

  static Settings& settings();
  static void SetSettings(Settings settings);
  // Replaces the backend (nullptr: back to the desktop backend).
  static void SetBackend(std::unique_ptr<Backend> backend);
  static Backend& backend();
  // Unix time in milliseconds for the rating rules (tests set their own; nullptr: the system clock).
  static void SetClock(std::function<std::int64_t()> nowMs);
  static std::int64_t NowMs();

  // Forgets the runtime's state (not initialised, logged out, no listeners,
  // settings from the environment, the desktop backend, the system clock): tests.
  static void Reset();
};

class GameServices {
 public:
  using Listener = std::function<void()>;
  // Each event reports the outcome of one login attempt. A listener may
  // unsubscribe itself (or others) while the event runs.
  static std::uint64_t AddUserLoginSucceeded(Listener listener);
  static void RemoveUserLoginSucceeded(std::uint64_t id);
  static std::uint64_t AddUserLoginFailed(Listener listener);
  static void RemoveUserLoginFailed(std::uint64_t id);

  // True once the player is logged in.
  static bool IsInitialized();

  // To the platform leaderboard that the settings call leaderboardName; dropped
  // while logged out or for an unknown name (logged as a warning).
  static void ReportScore(std::int64_t score, const std::string& leaderboardName);
  enum class TimeScope { AllTime };
  // Shows that leaderboard over the game; nothing while logged out.
  static void ShowLeaderboardUI(const std::string& leaderboardName, TimeScope scope = TimeScope::AllTime);

  // A login attempt ended (backends call this; tests may too).
  static void NotifyLogin(bool success);
};

class StoreReview {
 public:
  // The display rules (RatingRules.h) over the persisted bookkeeping.
  static bool CanRequestRating();
  // The default dialog, answered with DefaultCallback.
  static void RequestRating();
  // The dialog with `content`; callback receives the answer (once).
  static void RequestRating(const RatingDialogContent& content, RatingCallback callback);
  // Refuse: never prompt again. Postpone: nothing. Feedback: a mail to the
  // support address. Rate: the store page, and never prompt again.
  static void DefaultCallback(UserAction action);

  static void DisableRatingRequest();
  static bool IsRatingRequestDisabled();
};

class Sharing {
 public:
  // What the desktop says instead of sharing: it has no share sheet.
  static constexpr const char* kNotSupportedMessage = "Sharing is not supported on non mobile platforms";
  static void ShareText(const std::string& text, const std::string& subject = "");
};

class NativeUI {
 public:
  // A dialog with a single dismiss button.
  static void Alert(const std::string& title, const std::string& message);
};

}  // namespace zembra::mobile_services
