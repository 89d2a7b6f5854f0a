#pragma once
// The settings of the mobile services layer: which platform leaderboard a
// game's leaderboard name stands for, whether the desktop login succeeds, the
// rating prompt's display rules and the addresses its answers lead to.
// Defaults are below; a few can be set from the environment for testing and
// for players who want them (see FromEnvironment).
#include <cstdint>
#include <map>
#include <string>

namespace zembra::mobile_services {

struct Settings {
  // --- game services ---
  // The package logs the player in by itself when it is initialised.
  bool autoLogin = true;
  // The desktop login fails instead of succeeding (for testing the logged-out
  // paths). BRIMPLE_GAMESERVICES_LOGIN=fail sets it.
  bool loginFails = false;
  // Leaderboard names the game uses -> the platform's identifiers.
  std::map<std::string, std::string> leaderboards{{"main", "brimple.leaderboard.main"}};
  // Rows kept by the desktop leaderboard.
  int leaderboardSize = 10;

  // --- store review: display rules ---
  // Lifts the time rules (delay after installation, yearly quota, cooling-off);
  // a disabled prompt stays disabled.
  bool ratingIgnoreConstraints = false;
  // Days after installation before the first prompt.
  int ratingDelayAfterInstallDays = 2;
  // Prompts per calendar year (UTC).
  int ratingAnnualCap = 3;
  // Days between two prompts.
  int ratingDelayBetweenRequestsDays = 10;

  // --- store review: where the answers lead ---
  // Feedback opens a mail to this address. BRIMPLE_SUPPORT_EMAIL sets it.
  std::string supportEmail = "support@brimple.games";
  // Rate opens this page. BRIMPLE_STORE_URL sets it.
  std::string storePageUrl = "https://brimple.games/store";

  // The defaults with the environment's overrides applied.
  static Settings FromEnvironment();
};

}  // namespace zembra::mobile_services
