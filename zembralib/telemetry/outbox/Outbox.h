#pragma once
// The outbox: every stamped beacon from the moment the writer has it until
// a post that carried it is confirmed, or until it is dropped and counted.
//
// On disk, under the outbox folder, one folder per run:
//
//   <run>/commons.json     the run's commons, as last sent
//   <run>/arms.json        the arms in effect from the run's start and their
//                          document's version: early beacons stored without
//                          them get them when sent
//   <run>/early/*.seg      beacons stamped before the sender was activated,
//                          as recorded (no modifiers ran on them)
//   <run>/main/*.seg       beacons as prepared for the wire
//   <run>/reports/*.seg    the run's loss reports ("telemetry.lost"): room of
//                          their own, outside the bounds, never dropped
//   <run>/<stream>/end     how many beacons the stream holds, recorded at the
//                          run's quit and by the first start that loads it:
//                          the count of a lost last file
//   <run>/<stream>/counted every loss below this ordinal is already counted
//
// Each of those streams numbers its beacons from 0 (the "ordinal"); a
// segment file is named after the ordinal of its first beacon, and the
// stream's "acked" file holds the first ordinal not yet confirmed. Streams
// are sent oldest run first and, within a run, early before main, so a
// batch never mixes runs and beacons go in the order they were stamped.
//
// The current run's beacons are also kept in memory, up to a budget, so the
// sender does not read back what was just written; past the budget it reads
// them from the files. Without a usable folder (read-only, full) a stream
// lives in memory only, bounded the same way.
//
// Two threads use it: the writer appends (and syncs), the delivery thread
// takes batches and confirms them. One mutex guards the bookkeeping; file
// reads and writes happen outside it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zembralib/telemetry/outbox/SegmentFile.h"

namespace zembra::outbox {

struct OutboxLimits {
  std::uint64_t maxBytes = 64ull * 1024 * 1024;  // on disk, all runs together
  std::uint64_t maxBeacons = 100000;
  std::size_t memoryBytes = 16u * 1024 * 1024;   // beacons also held in memory
  // Without a usable folder, all beacons waiting in memory only.
  std::uint64_t memoryOnlyBytes = 32ull * 1024 * 1024;
  std::uint64_t segmentBytes = 4ull * 1024 * 1024;
};

struct OutboxEntry {
  std::uint64_t ordinal = 0;
  std::string json;
  bool logErrorsAsInfo = false;
};

struct Stream;

// Beacons of one stream, oldest first.
struct OutboxBatch {
  std::shared_ptr<Stream> stream;
  // The commons of the run that recorded them; none for this run (the
  // sender uses the live record).
  std::shared_ptr<const std::string> commons;
  std::vector<OutboxEntry> entries;
};

// What the outbox had to drop, for the telemetry.lost report.
struct OutboxLosses {
  std::uint64_t full = 0;  // the oldest, past the bounds
  std::uint64_t torn = 0;  // damaged records found at start
};

class Outbox {
 public:
  // `folder` empty: memory only. Otherwise this run's folder `<folder>/<runKey>`
  // is made when first needed; when it cannot be, the outbox warns once and
  // carries on in memory.
  Outbox(std::filesystem::path folder, std::string runKey, OutboxLimits limits = {});
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Reads what earlier runs left (delivery thread, once, before the first
  // batch): torn tails are cut off and counted, unreadable files kept aside.
  void LoadEarlierRuns();

  // --- the writer thread ---
  // Appends beacons (JSON text, logErrorsAsInfo) to this run's early or main stream.
  void Append(bool early, std::vector<std::pair<std::string, bool>> beacons);
  // Appends loss reports to this run's reports stream, which the bounds
  // neither count nor drop from.
  void AppendReports(std::vector<std::pair<std::string, bool>> reports);
  // Stores this run's commons for a later start, when it changed.
  void SetCommons(const std::string& text);
  // Stores the run's first arms ({"config_ver":...,"experiments":{...}}).
  void SetEarlyArms(const std::string& text);
  // Makes what was appended durable (one fdatasync a segment written to).
  void Sync();
  // Records how many beacons each of this run's streams holds (the quit,
  // after the last append), so a later start counts what a lost or
  // unreadable last file held.
  void MarkEnds();
  // Activation is about to store prepared copies of the first `count` early
  // beacons in main: from now on they no longer count against the bounds
  // (twice, with their copies). Their cursor is stored by RetireEarly, after
  // the copies are, so a kill in between sends them twice at worst.
  void WillRetireEarly(std::uint64_t count);
  // How many of this run's first early beacons have left the early stream
  // (dropped past the bounds) before activation retires them.
  std::uint64_t EarlyDropped() const;
  // The first `count` early beacons now have prepared copies in main: they
  // leave the early stream (which is removed once it is empty).
  void RetireEarly(std::uint64_t count);

  // --- the delivery thread ---
  // The oldest unconfirmed beacons of one stream, at most `maxBeacons` and
  // about `maxBytes` of JSON (at least one); none when nothing waits.
  std::optional<OutboxBatch> TakeBatch(std::size_t maxBeacons, std::size_t maxBytes);
  // The batch's first `count` beacons are confirmed (or refused and counted):
  // they leave the outbox.
  void Confirm(const OutboxBatch& batch, std::size_t count);
  // How many of the batch's first beacons were dropped meanwhile (bounds).
  std::size_t DroppedFromFront(const OutboxBatch& batch) const;

  // Beacons waiting, in all runs.
  std::uint64_t Waiting() const;
  // Loss reports waiting, in all runs.
  std::uint64_t ReportsWaiting() const;
  // Beacons waiting in memory only (no usable folder): lost if the process ends now.
  std::uint64_t WaitingInMemoryOnly() const;
  // Where the outbox's losses go (the reason and the count) instead of
  // being kept for TakeLosses: the sender's loss ledger. Before the first use.
  using LossSink = std::function<void(const std::string& reason, std::uint64_t count)>;
  void SetLossSink(LossSink sink);
  // Losses since the last call (none with a sink).
  OutboxLosses TakeLosses();
  bool OnDisk() const;
  // New bounds on disk (any thread); they apply from the next append.
  void SetBounds(std::uint64_t maxBytes, std::uint64_t maxBeacons);

 private:
  enum class Kind { Early, Main, Reports };
  void AppendTo(Kind kind, std::vector<std::pair<std::string, bool>> beacons);
  std::shared_ptr<Stream> CurrentStream(Kind kind);  // under mutex_
  std::shared_ptr<Stream> OpenStream(Kind kind);     // under mutex_
  void CountLoss(const char* reason, std::uint64_t count);  // under mutex_
  void EnforceBounds(std::vector<std::filesystem::path>& toDelete);  // under mutex_
  void RemoveFinished(std::vector<std::filesystem::path>& toDelete);  // under mutex_
  void DiskFailed(const std::string& reason);  // under mutex_
  std::uint64_t WaitingLocked() const;

  const std::filesystem::path folder_;
  const std::filesystem::path runFolder_;
  OutboxLimits limits_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;  // in sending order
  std::shared_ptr<Stream> early_;
  std::shared_ptr<Stream> main_;
  std::shared_ptr<Stream> reports_;
  LossSink sink_;
  bool diskOk_ = true;
  bool warnedDisk_ = false;
  OutboxLosses losses_;
  std::string commonsText_;
};

}  // namespace zembra::outbox
