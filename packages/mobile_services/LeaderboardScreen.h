#pragma once
// The desktop's leaderboard screen, over the game: the best scores with their
// dates, the player's latest round highlighted. A click anywhere or Escape
// closes it; while it is open the game takes no tap.
#include <optional>
#include <string>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"

namespace zembra::mobile_services {

class LocalLeaderboard;

class LeaderboardScreen : public engine::Component {
 public:
  // Builds the screen from the board's entries (an open one is replaced).
  static LeaderboardScreen& Open(const LocalLeaderboard& board);
  // The open screen, or nullptr.
  static LeaderboardScreen* Current();

  // Closes the screen (at the end of the frame).
  void Close();

  // Before the game's components, so Escape and Space reach the screen first.
  int ExecutionOrder() const override { return -100; }
  void Update() override;
  void OnDestroy() override;

  // What the screen shows: one line per row ("1  42  2026-12-24"), the
  // highlighted row, and the line under the table when the player's latest
  // round did not make the board.
  std::vector<std::string> rowTexts;
  std::optional<std::size_t> highlightedRow;
  std::string footerText;

  // "2026-12-24", the local date of a Unix time in milliseconds.
  static std::string FormatDate(std::int64_t unixMs);

 private:
  static inline engine::Handle<LeaderboardScreen> current_;
};

}  // namespace zembra::mobile_services
