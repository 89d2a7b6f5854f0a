#include "zembralib/telemetry/BeaconSender.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <utility>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "zembralib/core/BeaconStamps.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/diagnostics/FPSCounter.h"
#include "zembralib/diagnostics/ProfilingUtils.h"
#include "zembralib/telemetry/SenderState.h"
#include "zembralib/telemetry/delivery/BeaconPoster.h"

namespace zembra {

namespace sender {

using Json = nlohmann::ordered_json;

// Allocated once and never destroyed, so threads still running at process exit don't touch a dead
// object. The static initialization itself is thread-safe.
State& S() {
  static State* state = new State();
  return *state;
}

// Built under the lock, so concurrent first callers get the same record. The shared pointer keeps
// that record alive for its holder even after ResetForTesting drops it from the state.
std::shared_ptr<BeaconCommons> CurrentCommons() {
  State& s = S();
  std::lock_guard lock(s.commonsMutex);
  if (!s.commons) s.commons = std::make_shared<BeaconCommons>(BeaconCommons::Build());
  return s.commons;
}

// Returns a copy made under the lock, because SetLoggingServerUrl may replace the string from
// another thread at any moment.
std::string LoggingUrl() {
  State& s = S();
  std::lock_guard lock(s.urlMutex);
  return s.loggingServerUrl;
}

namespace {

// What escapes a thread's loop (a fault no one planned for) is one line,
// and the thread ends there; it never takes the game down with it.
void Guarded(const char* name, void (*loop)()) {
  try {
    loop();
  } catch (...) {
    engine::Log::Warning(std::string("The telemetry ") + name + " thread stopped: " +
                         engine::ErrorText(std::current_exception()));
  }
}

}  // namespace

void EnsureThreads() {
  State& s = S();
  if (s.threadsStarted.load(std::memory_order_acquire) || !ConsentGranted()) return;
  std::lock_guard lock(s.threadsMutex);
  if (s.threadsStarted.load() || s.shutDown.load()) return;
  const std::filesystem::path data = engine::Application::persistentDataPath();
  // One folder a run: the process start, the process and, for tests that
  // play several runs in one process, the reset count.
  const std::string runKey = std::to_string(GameLifecycleEvents::StartUnixTimeMs()) + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(s.generation);
  s.box = std::make_shared<outbox::Outbox>(data.empty() ? std::filesystem::path() : data / "outbox", runKey,
                                           s.limits);
  s.box->SetLossSink([ledger = CurrentLedger()](const std::string& reason, std::uint64_t count) {
    ledger->Add(reason, count);
    // Saved at once, before the outbox moves its cursor past what it
    // dropped, so a kill in between cannot lose the count.
    ledger->Save();
  });
  s.stopping.store(false);
  s.writer = std::thread(Guarded, "outbox writer", WriterLoop);
  s.delivery = std::thread(Guarded, "delivery", DeliveryLoop);
  s.threadsStarted.store(true, std::memory_order_release);
}

void StopThreads() {
  State& s = S();
  std::lock_guard lock(s.threadsMutex);
  if (!s.threadsStarted.load()) return;
  {
    std::lock_guard recorded(s.recordedMutex);
    s.stopping.store(true);
  }
  s.writerWake.notify_all();
  s.recorderWake.notify_all();
  {
    std::lock_guard delivery(s.deliveryMutex);
  }
  s.deliveryWake.notify_all();
  BeaconPoster::WakeAll();  // a post in progress ends now, cancelled
  if (s.writer.joinable()) s.writer.join();
  if (s.delivery.joinable()) s.delivery.join();
  s.threadsStarted.store(false);
}

namespace {
std::mutex ledgerMutex;
}  // namespace

std::shared_ptr<LossLedger> CurrentLedger() {
  State& s = S();
  std::lock_guard lock(ledgerMutex);
  if (!s.ledger) {
    const std::filesystem::path data = engine::Application::persistentDataPath();
    s.ledger = std::make_shared<LossLedger>(data.empty() ? std::filesystem::path() : data / LossLedger::kFileName);
  }
  return s.ledger;
}

void CountLoss(const std::string& reason, std::uint64_t count) { CurrentLedger()->Add(reason, count); }

void RecordLossReport(const std::string& reason, std::uint64_t count) {
  Json data = Json::object();
  data["count"] = count;
  data["reason"] = reason;
  BeaconSender::Stamp("warn", "telemetry.lost", data, BeaconSender::DefaultModule, false, true);
}

void LogAt(bool asInfo, const std::string& line) {
  if (asInfo) {
    engine::Log::Info(line);
  } else {
    engine::Log::Error(line);
  }
}

// Passing false only wakes the thread; it doesn't clear a hurry that an earlier call asked for.
void WakeDelivery(bool hurry) {
  State& s = S();
  {
    std::lock_guard lock(s.deliveryMutex);
    if (hurry) s.deliveryHurry = true;
  }
  s.deliveryWake.notify_all();
}

}  // namespace sender

namespace {

using Json = nlohmann::ordered_json;
using sender::S;

// The number of beacons handed to the writer so far and taken by it; a
// flush waits until everything recorded before it was taken.
std::atomic<std::uint64_t>& RecordedCount() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

engine::Task<> Completed() {
  engine::TaskCompletionSource<> done;
  done.SetResult();
  return done.GetTask();
}

engine::Task<> StartFlush(bool final) {
  sender::State& s = S();
  // After the shutdown nothing is posted any more: there is nothing to wait for.
  if (!s.activateRequested.load() || s.shutDown.load() || !ConsentGranted()) return Completed();
  sender::EnsureThreads();
  auto waiter = std::make_shared<sender::FlushWaiter>();
  waiter->recordedBefore = RecordedCount().load();
  waiter->failuresAtStart = s.failedAttempts.load();
  engine::Task<> task = waiter->done.GetTask();
  {
    std::lock_guard lock(s.deliveryMutex);
    s.waiters.push_back(waiter);
  }
  {
    std::lock_guard lock(s.recordedMutex);
    s.writerHurry = true;
  }
  s.writerWake.notify_all();
  sender::WakeDelivery(final);
  return task;
}

}  // namespace

namespace sender {

std::uint64_t RecordedSoFar() { return RecordedCount().load(); }

}  // namespace sender

void BeaconSender::Debug(const std::string& evt, const Json& data, const std::string& moduleName,
                         bool logErrorsAsInfo) {
  TrackBeacon("debug", evt, data, moduleName, logErrorsAsInfo);
}

void BeaconSender::Info(const std::string& evt, const Json& data, const std::string& moduleName,
                        bool logErrorsAsInfo) {
  TrackBeacon("info", evt, data, moduleName, logErrorsAsInfo);
}

void BeaconSender::Warn(const std::string& evt, const Json& data, const std::string& moduleName,
                        bool logErrorsAsInfo) {
  TrackBeacon("warn", evt, data, moduleName, logErrorsAsInfo);
}

void BeaconSender::Error(const std::string& evt, const Json& data, const std::string& moduleName,
                         bool logErrorsAsInfo) {
  TrackBeacon("error", evt, data, moduleName, logErrorsAsInfo);
}

void BeaconSender::TrackBeacon(const std::string& level, const std::string& evt, const Json& data,
                               const std::string& moduleName, bool logErrorsAsInfo) {
  if (!ConsentGranted()) return;
  try {
    Stamp(level, evt, data, moduleName, logErrorsAsInfo);
  } catch (const std::exception& e) {
    // Telemetry never fails its caller. A warning, not an error: errors
    // become beacons themselves.
    engine::Log::Warning("Failed to record beacon [" + level + "] '" + evt + "': " + e.what());
  }
}

void BeaconSender::Stamp(const std::string& level, const std::string& evt, const Json& data,
                         const std::string& moduleName, bool logErrorsAsInfo, bool lossReport) {
  sender::State& s = S();
  // After the quit the writer has stopped and the counter is stored: the
  // beacon is counted, and reported by the next run.
  const auto countAfterQuit = [&] {
    if (lossReport) {
      // A report too late to be stored: its counts go back to the ledger.
      sender::CountLoss(data.value("reason", std::string("exit")), data.value("count", std::uint64_t{0}));
    } else {
      sender::CountLoss("exit", 1);
    }
    sender::CurrentLedger()->Save();
  };
  if (s.shutDown.load()) return countAfterQuit();
  if (!s.threadsStarted.load(std::memory_order_acquire)) {
    Commons();  // built on first use, after the run start was marked
    sender::EnsureThreads();
  }

  // Everything that may allocate or take another lock is read first; the
  // record is then built in place in the queue under its lock.
  const std::int64_t now = TimeUtils::UnixTimeMs();
  SectionStats profiles = ProfilingUtils::FlushSections();
  std::int32_t fps = -1;
  float fpsPeriod = 0.0f;
  if (engine::MainThread::IsMainThread()) {
    // The frame-rate counter is a main-thread object; its own fields there.
    if (const FPSCounter* counter = FPSCounter::instance(); counter != nullptr && counter->CurrentFps != -1) {
      fps = counter->CurrentFps;
      fpsPeriod = counter->FpsMeasurePeriodSeconds;
    }
  } else if (!FPSCounter::Published(fps, fpsPeriod)) {
    fps = -1;
  }
  const std::int64_t recordAgeMs = now - PersistedData::FirstRunUnixTimeMs();
  const std::int32_t sessionNum = PersistedData::SessionNumber();
  const std::int64_t sessionMs = now - PersistedData::SessionStartUnixTimeMs();
  const std::int64_t runMs = now - GameLifecycleEvents::StartUnixTimeMs();
  Json dataMap;
  if (data.is_object()) {
    if (!data.empty()) dataMap = data;
  } else if (!data.is_null()) {
    // A bare value still reaches the server, under one name.
    dataMap = Json::object({{"value", data}});
  }

  const std::thread::id self = std::this_thread::get_id();
  const bool senderThread = self == s.writerId.load() || self == s.deliveryId.load();
  std::unique_lock lock(s.recordedMutex);
  // A burst faster than the writer: wait for it rather than grow without
  // bound (its own threads never wait for themselves).
  if (s.recordedCount >= sender::kMaxRecorded && !senderThread) {
    s.writerWake.notify_one();
    s.recorderWake.wait(lock, [&] {
      return s.recordedCount < sender::kMaxRecorded || s.stopping.load() || s.shutDown.load();
    });
  }
  // The quit sets this under the same lock before it counts what is left.
  if (s.shutDown.load()) {
    lock.unlock();
    return countAfterQuit();
  }
  const bool wasEmpty = s.recordedCount == 0;
  if (s.recorded.empty() || s.recorded.back().size() >= sender::kRecordedChunk) {
    if (!s.spareChunks.empty()) {
      s.recorded.push_back(std::move(s.spareChunks.back()));
      s.spareChunks.pop_back();
    } else {
      s.recorded.emplace_back().reserve(sender::kRecordedChunk);
    }
  }
  QueuedBeacon& queued = s.recorded.back().emplace_back();
  BeaconIndividuals& b = queued.beaconIndividuals;
  b.level = level;
  b.module = moduleName;
  b.event = evt;
  b.profiles = std::move(profiles);
  // local_time and local_date are written from time_ms by the outbox writer.
  b.time_ms = now;
  b.record_age_ms = recordAgeMs;
  b.session_num = sessionNum;
  b.session_ms = sessionMs;
  b.run_ms = runMs;
  queued.dataDict = std::move(dataMap);
  queued.logErrorsAsInfo = logErrorsAsInfo;
  queued.fpsAvg = fps;
  queued.fpsDuration = fpsPeriod;
  queued.lossReport = lossReport;
  // Stamped under the lock, in the order the writer sees; the writer numbers
  // them in that order.
  b.stamp = BeaconStamps::Take();
  ++s.recordedCount;
  RecordedCount().fetch_add(1, std::memory_order_relaxed);
  if (wasEmpty) s.writerWake.notify_one();
}

// Replacing keeps the position: with A, B and C registered, a new B still runs between A and C.
// New names go last.
void BeaconSender::AddModifier(const std::string& name, Modifier asyncModifier) {
  sender::State& s = S();
  std::lock_guard lock(s.modifiersMutex);
  for (auto& entry : s.modifiers) {
    if (entry.first == name) {
      entry.second = std::move(asyncModifier);
      return;
    }
  }
  s.modifiers.emplace_back(name, std::move(asyncModifier));
}

void BeaconSender::Activate(std::int32_t flushIntervalMs) {
  sender::State& s = S();
  s.flushIntervalMs.store(flushIntervalMs < 0 ? 0 : flushIntervalMs);
  s.activateRequested.store(true);
  if (!ConsentGranted()) return;
  Commons();
  sender::EnsureThreads();
  {
    std::lock_guard lock(s.recordedMutex);
    s.writerHurry = true;
  }
  s.writerWake.notify_all();
}

bool BeaconSender::IsActivated() { return S().activateRequested.load(); }

engine::Task<> BeaconSender::Flush() { return StartFlush(false); }

engine::Task<> BeaconSender::FinalFlush() { return StartFlush(true); }

void BeaconSender::Shutdown(std::chrono::milliseconds storeWait) {
  sender::State& s = S();
  if (s.shutDown.load()) return;
  // Without consent nothing was recorded, and no counter may be written.
  if (!ConsentGranted()) {
    DiscardQueued();
    s.shutDown.store(true);
    return;
  }
  if (s.threadsStarted.load()) {
    // What was recorded reaches the outbox's files, durably; beacons other
    // threads record meanwhile join it.
    const auto deadline = std::chrono::steady_clock::now() + storeWait;
    {
      std::lock_guard lock(s.recordedMutex);
      s.writerHurry = true;
    }
    s.writerWake.notify_all();
    // (Beacons that wait for a record number on a full disk are not waited for.)
    while (s.handled.load() + s.unnumbered.load() < RecordedCount().load() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Then the writer stops, so nothing is numbered after the counter is stored.
    std::uint64_t left = 0;
    {
      std::lock_guard lock(s.recordedMutex);
      s.writerStop.store(true);
      s.shutDown.store(true);
    }
    s.writerWake.notify_all();
    s.recorderWake.notify_all();
    {
      std::lock_guard lock(s.threadsMutex);
      if (s.writer.joinable()) s.writer.join();
    }
    {
      std::lock_guard lock(s.recordedMutex);
      for (const auto& chunk : s.recorded) {
        for (const QueuedBeacon& q : chunk) {
          if (q.lossReport) {
            sender::CountLoss(q.dataDict.value("reason", std::string("exit")), q.dataDict.value("count", std::uint64_t{0}));
          } else {
            ++left;
          }
        }
      }
      s.recorded.clear();
      s.recordedCount = 0;
    }
    s.recorderWake.notify_all();
    if (s.box) {
      s.box->Sync();
      left += s.box->WaitingInMemoryOnly();
    }
    left += s.unnumbered.exchange(0);
    sender::CountLoss("exit", left);
  }
  s.shutDown.store(true);
  // The post in progress is cancelled and both threads are joined before
  // anything is cleaned up behind them; they are not started again.
  sender::StopThreads();
  if (s.box) {
    s.box->Sync();
    s.box->MarkEnds();
  }
  if (!RecordNumbers::StoreExact()) {
    engine::Log::Warning("The record counter could not be stored at quit: the next start takes new numbers ahead");
  }
  sender::CurrentLedger()->Save();
}

// The reference stays valid only as long as the state holds this record, so it must not be kept
// across ResetForTesting.
BeaconCommons& BeaconSender::Commons() { return *sender::CurrentCommons(); }

void BeaconSender::SetEarlyArms(std::optional<std::string> configVer, nlohmann::ordered_json experiments) {
  sender::State& s = S();
  std::lock_guard lock(s.earlyArmsMutex);
  s.earlyArmsKnown = true;
  s.earlyConfigVer = std::move(configVer);
  s.earlyExperiments = std::move(experiments);
}

void BeaconSender::SetLoggingServerUrl(std::string url) {
  sender::State& s = S();
  {
    std::lock_guard lock(s.urlMutex);
    s.loggingServerUrl = std::move(url);
  }
  // Woken after the URL lock is released, so beacons already waiting are looked at again with the
  // new address.
  sender::WakeDelivery();
}

std::string BeaconSender::LoggingServerUrl() { return sender::LoggingUrl(); }

std::size_t BeaconSender::QueuedCount() {
  sender::State& s = S();
  std::lock_guard storing(s.storingMutex);
  std::size_t count = 0;
  {
    std::lock_guard lock(s.recordedMutex);
    count += s.recordedCount;
  }
  // Recorded, and not yet in the outbox.
  const std::uint64_t handled = s.handled.load();
  const std::uint64_t recorded = RecordedCount().load();
  if (recorded > handled) count = static_cast<std::size_t>(recorded - handled);
  if (s.box) count += static_cast<std::size_t>(s.box->Waiting());
  return count;
}

// The stored limits serve the next box that EnsureThreads creates; a box that already exists gets
// the bounds directly.
void BeaconSender::SetOutboxLimits(std::uint64_t maxBytes, std::uint64_t maxBeacons) {
  sender::State& s = S();
  s.limits.maxBytes = maxBytes;
  s.limits.maxBeacons = maxBeacons;
  std::lock_guard lock(s.threadsMutex);
  if (s.box) s.box->SetBounds(maxBytes, maxBeacons);
}

namespace {

// What waits in memory goes, uncounted (a withdrawal or a test's reset):
// the recorded beacons, their counts, the commons, and every flush waiter,
// released.
void ForgetWhatWaits(sender::State& s) {
  {
    std::lock_guard lock(s.recordedMutex);
    s.recorded.clear();
    s.recordedCount = 0;
    s.writerHurry = false;
  }
  s.recorderWake.notify_all();
  RecordedCount().store(0);
  s.handled.store(0);
  {
    std::lock_guard lock(s.commonsMutex);
    s.commons.reset();
  }
  {
    std::lock_guard lock(s.deliveryMutex);
    for (const auto& waiter : s.waiters) waiter->done.TrySetResult();
    s.waiters.clear();
    s.deliveryHurry = false;
  }
}

}  // namespace

void BeaconSender::DiscardQueued() {
  sender::State& s = S();
  sender::StopThreads();
  s.deliveryEnabled.store(false);
  ForgetWhatWaits(s);
  {
    std::lock_guard lock(s.threadsMutex);
    s.box.reset();
  }
  {
    // Counted losses of the discarded beacons go with them.
    std::lock_guard lock(sender::ledgerMutex);
    s.ledger.reset();
  }
  s.unnumbered.store(0);
  // The next threads keep their outbox in a folder of their own.
  ++s.generation;
}

void BeaconSender::ResetForTesting() {
  sender::State& s = S();
  sender::StopThreads();
  HttpUtils::ReopenForTesting();
  s.activateRequested.store(false);
  s.deliveryEnabled.store(false);
  s.flushIntervalMs.store(0);
  ForgetWhatWaits(s);
  {
    std::lock_guard lock(s.modifiersMutex);
    s.modifiers.clear();
  }
  s.failedAttempts.store(0);
  s.box.reset();
  s.ledger.reset();
  s.unnumbered.store(0);
  s.shutDown.store(false);
  s.writerStop.store(false);
  {
    std::lock_guard lock(s.earlyArmsMutex);
    s.earlyArmsKnown = false;
    s.earlyConfigVer.reset();
    s.earlyExperiments = nullptr;
  }
  BeaconStamps::ResetForTesting();
  s.limits = outbox::OutboxLimits{};
  ++s.generation;
}

nlohmann::ordered_json BeaconSender::ReadAnswer(std::string_view answer) {
  // A blank answer is fine, but only within the size cap like any other.
  if (answer.size() <= MaxAnswerBytes && answer.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  return ReadBoundedJson(answer, "The logging endpoint's answer", {MaxAnswerBytes});
}

}  // namespace zembra
