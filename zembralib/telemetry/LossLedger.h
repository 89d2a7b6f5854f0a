#pragma once
// Beacons dropped that no "telemetry.lost" report has carried yet, summed by
// reason ("outbox_full", "torn", "refused", "exit", "disk_full"). The counts
// are kept in a small file beside "record_num" ("telemetry_lost", written
// with the ballast's help), so a count outlives the run that made it: the
// beacons a run drops at exit, or drops before it is killed, are reported by
// the next run. Counts are numbers, not beacons: a loss is never recorded as
// a beacon that could itself be dropped, and reports are merged (one per
// reason at a time, with the summed count).
//
// Any thread; the outbox writer saves it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace zembra {

class LossLedger {
 public:
  static constexpr const char* kFileName = "telemetry_lost";
  using Counts = std::map<std::string, std::uint64_t>;

  // `file` empty: the counts live in memory only. Reads what the file holds.
  explicit LossLedger(std::filesystem::path file);

  void Add(const std::string& reason, std::uint64_t count);
  // The counts, cleared here (the file keeps them until the next Save).
  Counts Take();
  Counts Peek() const;
  // Writes the counts when they changed (removes the file when none are
  // left). A failure is one line per kind of failure; false then.
  bool Save();

 private:
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::mutex saveMutex_;
  Counts counts_;
  bool dirty_ = false;
  std::string failing_;  // the last failure's text, logged once
};

}  // namespace zembra
