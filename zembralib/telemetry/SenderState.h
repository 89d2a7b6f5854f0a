#pragma once
// The beacon sender's process-wide state and its two threads, shared by
// BeaconSender (recording, on any thread), the outbox writer and the
// delivery thread. Internal to zembralib/telemetry.
//
// The path of a beacon:
//   TrackBeacon (any thread): stamp, append to `recorded` under a short lock.
//   writer thread: every few milliseconds takes what was recorded, numbers
//     it within the stored record-number reservation (beacons past it wait,
//     unnumbered), prepares each beacon (modifiers, data text) once the
//     sender is active, and appends it to the outbox; syncs the outbox in
//     groups; turns the loss ledger's counts into merged "telemetry.lost"
//     reports.
//   delivery thread: takes batches from the outbox, posts them, confirms or
//     retries them with backoff, splits or refuses them.
// Never destroyed: the threads may run until the process ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/telemetry/BeaconCommons.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/LossLedger.h"
#include "zembralib/telemetry/QueuedBeacon.h"
#include "zembralib/telemetry/outbox/Outbox.h"

namespace zembra::sender {

// Beacons recorded but not yet taken by the writer; past this the recording
// thread waits for the writer (a burst faster than the writer), so memory
// stays bounded whatever the rate. They queue in chunks that the writer
// takes one at a time, so a waiting recorder waits for one chunk's work.
inline constexpr std::size_t kRecordedChunk = 256;
inline constexpr std::size_t kMaxRecorded = 8192;
// Beacons stamped before activation that are held for their modifiers.
inline constexpr std::size_t kMaxHeldEarly = 50000;
// How long a recorded beacon may wait for the writer.
inline constexpr std::chrono::milliseconds kWriterPeriod{20};
// Records are made durable at least this often while they arrive.
inline constexpr std::chrono::milliseconds kSyncPeriod{500};
// Batch ceilings.
inline constexpr std::size_t kMaxBatchBeacons = 1000;
inline constexpr std::size_t kMaxBatchBytes = 1024u * 1024u;
// While posts fail, the waiting beacons are reported at least this often.
inline constexpr std::chrono::seconds kWaitingReportPeriod{60};
// Loss reports: at most one per reason this often, and none while an
// earlier one waits unconfirmed (the counts merge meanwhile).
inline constexpr std::chrono::seconds kLossReportPeriod{10};
// Beacons waiting for a record number (the reservation cannot be stored):
// past this the oldest are dropped and counted ("disk_full").
inline constexpr std::size_t kMaxUnnumbered = 16384;

struct FlushWaiter {
  std::uint64_t recordedBefore = 0;  // this many beacons must be handled first
  std::uint64_t failuresAtStart = 0;
  engine::TaskCompletionSource<> done;
};

struct State {
  // --- recording -> writer ---
  std::mutex recordedMutex;
  std::condition_variable writerWake;    // the writer: work, or a flush
  std::condition_variable recorderWake;  // recorders waiting for room
  std::deque<std::vector<QueuedBeacon>> recorded;  // chunks, oldest first
  std::size_t recordedCount = 0;
  std::vector<std::vector<QueuedBeacon>> spareChunks;  // reserved, empty
  bool writerHurry = false;  // a flush asked the writer not to wait
  // Beacons the writer has taken and stored (or, with telemetry off, logged).
  std::atomic<std::uint64_t> handled{0};
  // Held by the writer while taken beacons move into the outbox and are
  // counted handled, and by QueuedCount: a beacon on its way is counted in
  // one place, never in both or neither.
  std::mutex storingMutex;

  std::mutex modifiersMutex;
  std::vector<std::pair<std::string, BeaconSender::Modifier>> modifiers;

  std::atomic<bool> activateRequested{false};
  std::atomic<bool> deliveryEnabled{false};  // set by the writer once early beacons are prepared
  std::atomic<std::int32_t> flushIntervalMs{0};

  std::mutex commonsMutex;
  std::shared_ptr<BeaconCommons> commons;

  std::mutex urlMutex;
  std::string loggingServerUrl;

  // The first resolution's arms (BeaconSender::SetEarlyArms); null: unknown.
  std::mutex earlyArmsMutex;
  bool earlyArmsKnown = false;
  std::optional<std::string> earlyConfigVer;
  nlohmann::ordered_json earlyExperiments;

  // --- delivery ---
  std::mutex deliveryMutex;
  std::condition_variable deliveryWake;
  bool deliveryHurry = false;  // the final flush: no backoff wait
  std::vector<std::shared_ptr<FlushWaiter>> waiters;
  std::atomic<std::uint64_t> failedAttempts{0};

  // The outbox of this run and the loss ledger; made by the threads' start.
  std::shared_ptr<outbox::Outbox> box;
  std::shared_ptr<LossLedger> ledger;
  // Beacons the writer holds without a record number.
  std::atomic<std::uint64_t> unnumbered{0};
  // After the library's quit: the writer has stopped, the counter is stored,
  // and a beacon recorded now is counted in the ledger ("exit").
  std::atomic<bool> shutDown{false};
  std::atomic<bool> writerStop{false};
  outbox::OutboxLimits limits;

  // --- threads ---
  std::mutex threadsMutex;
  std::thread writer;
  std::thread delivery;
  std::atomic<bool> threadsStarted{false};
  std::atomic<bool> stopping{false};
  // Set by each thread as it starts, read by every recorder.
  std::atomic<std::thread::id> writerId;
  std::atomic<std::thread::id> deliveryId;
  std::uint64_t generation = 0;  // a new run folder after each reset (tests)
};

State& S();

std::shared_ptr<BeaconCommons> CurrentCommons();
std::shared_ptr<LossLedger> CurrentLedger();
std::string LoggingUrl();
// Starts the writer and the delivery thread once (any thread).
void EnsureThreads();
// Stops and joins them (tests).
void StopThreads();

void WriterLoop();
void DeliveryLoop();

// Wakes the delivery thread (new beacons, activation, a flush).
void WakeDelivery(bool hurry = false);
// Completes the flush waiters whose beacons are handled (delivery thread,
// or anyone after a change).
void SettleWaiters();
// A line at info level when `asInfo` (the beacon asked for it), else at error level.
void LogAt(bool asInfo, const std::string& line);

// Beacons handed to the writer so far.
std::uint64_t RecordedSoFar();
// Counts dropped beacons in the loss ledger; a merged report carries them
// (any thread). The way to report a loss: never a beacon of its own.
void CountLoss(const std::string& reason, std::uint64_t count);
// Records the "telemetry.lost" report of `count` beacons lost for `reason`
// (the writer, from the ledger): stored in the reports stream.
void RecordLossReport(const std::string& reason, std::uint64_t count);

}  // namespace zembra::sender
