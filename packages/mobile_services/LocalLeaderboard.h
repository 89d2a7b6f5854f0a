#pragma once
// The desktop's leaderboard: the best scores of this machine's player with the
// dates they were made, kept in a JSON file in the data folder.
//
// The game reports its current score after every placement, so a round's
// reports rise 1, 2, 3...; a report that does not beat the previous one
// starts a new entry (a new round). The latest entry is the player's own,
// the one the screen highlights.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zembra::engine {
class BackgroundFileWriter;
}

namespace zembra::mobile_services {

struct LeaderboardEntry {
  std::int64_t score = 0;
  std::int64_t dateMs = 0;  // when the score was made (Unix ms)
  std::int64_t runMs = 0;   // when its round's first report came: tells entries apart
};

class LocalLeaderboard {
 public:
  // Reads `file` if it exists. A missing file is an empty board; an unreadable
  // or malformed one is logged, kept aside as `<file>.corrupt`, and the board
  // starts empty.
  LocalLeaderboard(std::filesystem::path file, int size);
  // Waits for the last write.
  ~LocalLeaderboard();
  LocalLeaderboard(const LocalLeaderboard&) = delete;
  LocalLeaderboard& operator=(const LocalLeaderboard&) = delete;

  // Records a report made at nowMs and hands the file to a writer thread (a
  // report comes after every placement; the frame does not wait for the
  // disk). Write failures are logged.
  void Submit(std::int64_t score, std::int64_t nowMs);
  // Waits until the file holds every report so far.
  void Flush();

  // Best first, at most `size` entries. Of equal scores the earlier ranks
  // first, so a newer equal score drops off a full board.
  const std::vector<LeaderboardEntry>& entries() const { return entries_; }
  // The latest entry of this run of the program, if there was a report.
  const std::optional<LeaderboardEntry>& own() const { return own_; }
  // Its row in entries(), if it made the board.
  std::optional<std::size_t> ownRow() const;

  const std::filesystem::path& file() const { return file_; }

  // The file name for a platform leaderboard identifier (unsafe characters become '_').
  static std::string FileNameFor(const std::string& leaderboardId);
  // Larger files are refused as malformed.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

 private:
  void Load();
  void Save();

  std::filesystem::path file_;
  std::size_t size_;
  std::unique_ptr<engine::BackgroundFileWriter> writer_;
  std::vector<LeaderboardEntry> entries_;
  std::optional<LeaderboardEntry> own_;
};

}  // namespace zembra::mobile_services
