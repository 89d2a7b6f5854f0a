// The outbox writer: the one thread that turns recorded beacons into stored
// ones. Every few milliseconds it takes what was recorded, extends the
// record-number reservation over it, prepares each beacon for the wire (the
// modifiers run once, here, when the sender is active) and appends the
// group to the outbox in one write; it syncs at least every half second
// while beacons arrive. Beacons recorded before activation are stored as
// recorded (an "early" stream) and held, so activation can prepare them.
#include <algorithm>
#include <deque>
#include <optional>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/telemetry/SenderState.h"

namespace zembra::sender {

namespace {

using Json = nlohmann::ordered_json;

// Beyond this a beacon's data is logged in full at debug level only, and at
// info level as its size (the "app.open" properties run to thousands of characters).
constexpr std::size_t kLoggedDataChars = 200;

// Local time and date of a Unix time, computed once a second.
class LocalClock {
 public:
  void Format(std::int64_t unixMs, std::string& time, std::string& date) {
    const std::int64_t second = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    if (second != second_) {
      const std::time_t t = static_cast<std::time_t>(second);
      std::tm local{};
      localtime_r(&t, &local);
      char buffer[48];
      std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
      time_ = buffer;
      std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday);
      date_ = buffer;
      second_ = second;
    }
    time = time_;
    date = date_;
  }

 private:
  std::int64_t second_ = INT64_MIN;
  std::string time_;
  std::string date_;
};

std::string DataText(const Json& data) {
  if (data.is_null()) return "{}";
  // Text that is not valid UTF-8 is written with replacement characters
  // rather than costing the beacon.
  return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void LogBeacon(const BeaconIndividuals& b, const std::string& text) {
  const engine::LogLevel level = engine::Log::Level();
  if (level > engine::LogLevel::Info) return;
  const std::string head = "[" + b.level + " beacon] " + b.event + " ";
  if (text.size() <= kLoggedDataChars) {
    engine::Log::Info(head + text);
    return;
  }
  engine::Log::Info(head + "(" + std::to_string(text.size()) + " characters of data)");
  engine::Log::Debug(head + text);
}

// The beacon's wire form: modifiers first (when `modify`), then its data text.
std::string Prepare(QueuedBeacon& beacon, const std::vector<std::pair<std::string, BeaconSender::Modifier>>& modifiers,
                    bool modify) {
  if (modify) {
    // Modifiers are given a map, even for a beacon recorded without data.
    if (!modifiers.empty() && beacon.dataDict.is_null()) beacon.dataDict = Json::object();
    for (const auto& [name, modifier] : modifiers) {
      try {
        modifier(beacon.beaconIndividuals, beacon.dataDict);
      } catch (...) {
        LogAt(beacon.logErrorsAsInfo, "Failed to execute beacon modifier " + name +
                                          ", fail reason: " + engine::ErrorText(std::current_exception()));
      }
    }
  }
  std::string text = DataText(beacon.dataDict);
  if (modify) LogBeacon(beacon.beaconIndividuals, text);
  beacon.beaconIndividuals.data = std::move(text);
  std::string json;
  json.reserve(384);
  beacon.beaconIndividuals.AppendJson(json);
  return json;
}

// The first resolution's arms, for beacons prepared without the modifiers;
// none while unknown.
struct EarlyArms {
  bool known = false;
  std::optional<std::string> configVer;
  Json experiments;
  void Fill(BeaconIndividuals& b) const {
    if (!known || !b.experiments.is_null()) return;
    b.config_ver = configVer;
    b.experiments = experiments;
  }
  // As kept beside the run's commons.
  std::string Text() const {
    Json arms = Json::object();
    arms["config_ver"] = configVer ? Json(*configVer) : Json();
    arms["experiments"] = experiments;
    return arms.dump();
  }
};

EarlyArms CurrentEarlyArms() {
  State& s = S();
  std::lock_guard lock(s.earlyArmsMutex);
  return {s.earlyArmsKnown, s.earlyConfigVer, s.earlyExperiments};
}

std::vector<std::pair<std::string, BeaconSender::Modifier>> Modifiers() {
  State& s = S();
  std::lock_guard lock(s.modifiersMutex);
  return s.modifiers;
}

}  // namespace

namespace {

// Beacons the writer holds until they can be numbered, in stamping order.
class NumberQueue {
 public:
  explicit NumberQueue(State& s) : s_(s) {}
  void Add(std::vector<QueuedBeacon>& taken) {
    for (QueuedBeacon& q : taken) waiting_.push_back(std::move(q));
    Publish();
  }
  // As many as the stored reservation numbers, oldest first, into `out`.
  void Number(std::vector<QueuedBeacon>& out) {
    while (!waiting_.empty()) {
      const std::optional<std::int64_t> n = RecordNumbers::Next();
      if (!n) break;
      waiting_.front().beaconIndividuals.record_num = *n;
      out.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (waiting_.size() > kMaxUnnumbered) {
      // Within the memory budget: the oldest go, counted (they have no
      // number, so they leave no gap).
      const std::size_t drop = waiting_.size() - kMaxUnnumbered;
      waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(drop));
      CountLoss("disk_full", drop);
      s_.handled.fetch_add(drop);
    }
    Publish();
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_.empty() && now - lastLine_ >= std::chrono::minutes(1)) {
      lastLine_ = now;
      engine::Log::Warning(std::to_string(waiting_.size()) + " beacons wait for a record number: the record counter "
                           "cannot be stored (is the disk full?)");
    }
  }
  bool empty() const { return waiting_.empty(); }
  // The writer stops: what still waits is counted by the quit; the counts of
  // a waiting loss report go back to the ledger.
  void Abandon(LossLedger& ledger) {
    std::size_t real = 0;
    for (const QueuedBeacon& q : waiting_) {
      if (q.lossReport) {
        ledger.Add(q.dataDict.value("reason", std::string("exit")), q.dataDict.value("count", std::uint64_t{0}));
      } else {
        ++real;
      }
    }
    waiting_.clear();
    s_.unnumbered.store(real);
  }

 private:
  void Publish() { s_.unnumbered.store(waiting_.size()); }
  State& s_;
  std::deque<QueuedBeacon> waiting_;
  std::chrono::steady_clock::time_point lastLine_{};
};

// Turns the ledger's counts into reports: one per reason, at most every
// kLossReportPeriod, and none while an earlier report waits unconfirmed.
class LossReporter {
 public:
  void MaybeReport(outbox::Outbox& box, LossLedger& ledger, bool active, bool telemetryOn) {
    if (!active || !telemetryOn) return;
    const auto now = std::chrono::steady_clock::now();
    if (reported_ && now - last_ < kLossReportPeriod) return;
    if (box.ReportsWaiting() > 0) return;
    const LossLedger::Counts counts = ledger.Take();
    if (counts.empty()) return;
    for (const auto& [reason, count] : counts) RecordLossReport(reason, count);
    reported_ = true;
    last_ = now;
  }

 private:
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

void WriterLoop() {
  State& s = S();
  s.writerId = std::this_thread::get_id();
  const std::shared_ptr<outbox::Outbox> box = s.box;
  const std::shared_ptr<LossLedger> ledger = CurrentLedger();
  LocalClock clock;
  std::vector<QueuedBeacon> taken;
  NumberQueue unnumbered(s);
  LossReporter reporter;
  std::vector<QueuedBeacon> numbered;
  std::vector<QueuedBeacon> heldEarly;  // recorded before activation, waiting for their modifiers
  bool unsynced = false;
  auto lastSync = std::chrono::steady_clock::now();
  std::string lastCommons;
  std::string lastEarlyArms;

  for (;;) {
    {
      std::unique_lock lock(s.recordedMutex);
      if (!taken.empty()) {
        // The chunk just taken goes back for reuse, unless enough wait.
        taken.clear();
        if (s.spareChunks.size() < kMaxRecorded / kRecordedChunk) s.spareChunks.push_back(std::move(taken));
        taken = std::vector<QueuedBeacon>();
      }
      const auto stop = [&] { return s.stopping.load() || s.writerStop.load(); };
      if (s.recordedCount == 0 && !s.writerHurry && !stop()) {
        // Idle: make the last group durable before sleeping.
        if (unsynced) {
          lock.unlock();
          box->Sync();
          unsynced = false;
          lastSync = std::chrono::steady_clock::now();
          lock.lock();
        }
        s.writerWake.wait_for(lock, std::chrono::seconds(1),
                              [&] { return s.recordedCount > 0 || s.writerHurry || stop(); });
        // Gather a group: wait a little for more unless asked to hurry.
        if (!s.writerHurry && !stop()) {
          s.writerWake.wait_for(lock, kWriterPeriod, [&] {
            return s.writerHurry || stop() || s.recordedCount >= kMaxRecorded / 2;
          });
        }
      }
      if (s.writerStop.load()) break;
      // One chunk at a time: a recorder waiting for room waits for one chunk.
      if (!s.recorded.empty()) {
        taken = std::move(s.recorded.front());
        s.recorded.pop_front();
        s.recordedCount -= taken.size();
      }
      if (s.recordedCount == 0) s.writerHurry = false;
      if (s.stopping.load() && taken.empty()) break;
    }
    s.recorderWake.notify_all();

    const std::string url = LoggingUrl();
    const bool active = s.activateRequested.load();
    const auto modifiers = Modifiers();
    const EarlyArms early = CurrentEarlyArms();
    unnumbered.Add(taken);
    numbered.clear();
    unnumbered.Number(numbered);
    const std::size_t stored = numbered.size();
    const std::int64_t firstNum = stored ? numbered.front().beaconIndividuals.record_num : 0;

    std::unique_lock storing(s.storingMutex);
    try {
      for (QueuedBeacon& q : numbered) {
        clock.Format(q.beaconIndividuals.time_ms, q.beaconIndividuals.local_time, q.beaconIndividuals.local_date);
        if (q.fpsAvg != -1) {
          Json fps = Json::object();
          fps["fps_avg"] = q.fpsAvg;
          fps["fps_duration"] = q.fpsDuration;
          q.beaconIndividuals.fps_data = std::move(fps);
        }
      }

      // The run's commons reach its folder before its first beacon does, so
      // a later start can always send what this run leaves.
      if (!url.empty() && (!numbered.empty() || (active && !s.deliveryEnabled.load()))) {
        std::string commons;
        CurrentCommons()->AppendJson(commons);
        if (commons != lastCommons) {
          box->SetCommons(commons);
          lastCommons = std::move(commons);
        }
      }

      // Loss reports have room of their own in the outbox.
      std::vector<std::pair<std::string, bool>> reports;
      if (active) {
        for (QueuedBeacon& q : numbered) {
          if (q.lossReport) reports.emplace_back(Prepare(q, modifiers, true), q.logErrorsAsInfo);
        }
        std::erase_if(numbered, [](const QueuedBeacon& q) { return q.lossReport; });
        if (!url.empty() && !reports.empty()) box->AppendReports(std::move(reports));
      }

      // Activation: the early beacons get their modifiers now, in order,
      // ahead of everything recorded since, and all of it is stored in one
      // group before the delivery may start, so it leaves together.
      const bool activating = active && !s.deliveryEnabled.load();
      std::vector<std::pair<std::string, bool>> records;
      records.reserve(numbered.size() + (activating ? heldEarly.size() : 0));
      const std::size_t retired = activating ? heldEarly.size() : 0;
      if (activating) {
        // Those the bound dropped from the early stream meanwhile are gone, and counted.
        heldEarly.erase(heldEarly.begin(), heldEarly.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                                   heldEarly.size(), box->EarlyDropped())));
        if (!url.empty()) box->WillRetireEarly(retired);
        for (QueuedBeacon& q : heldEarly) {
          early.Fill(q.beaconIndividuals);  // the config modifier, when there is one, says the same
          records.emplace_back(Prepare(q, modifiers, true), q.logErrorsAsInfo);
        }
      }
      if (active) {
        for (QueuedBeacon& q : numbered) records.emplace_back(Prepare(q, modifiers, true), q.logErrorsAsInfo);
        // With no logging endpoint telemetry is off: logged, never stored.
        if (!url.empty() && !records.empty()) box->Append(false, std::move(records));
      } else if (!numbered.empty()) {
        if (early.known && !url.empty()) {
          std::string text = early.Text();
          if (text != lastEarlyArms) {
            box->SetEarlyArms(text);
            lastEarlyArms = std::move(text);
          }
        }
        for (QueuedBeacon& q : numbered) {
          early.Fill(q.beaconIndividuals);
          QueuedBeacon copy = q;
          records.emplace_back(Prepare(copy, modifiers, false), q.logErrorsAsInfo);
          if (heldEarly.size() < kMaxHeldEarly) heldEarly.push_back(std::move(q));
        }
        if (!url.empty()) box->Append(true, std::move(records));
      }
      if (activating) {
        // The held ones are the first of the early stream; any past the
        // hold stay there and go out as recorded.
        if (!url.empty()) box->RetireEarly(retired);
        heldEarly.clear();
        heldEarly.shrink_to_fit();
        s.deliveryEnabled.store(true);
        WakeDelivery();
      }

      if (stored > 0) unsynced = true;
      // Once a group's records are in the file (not yet synced: a kill no longer loses them).
      if (stored > 0 && !url.empty() && box->OnDisk())
        engine::Log::Info("The telemetry outbox wrote records " + std::to_string(firstNum) + "-" +
                          std::to_string(firstNum + static_cast<std::int64_t>(stored) - 1));
      // The counts reach their file after the reports that carry them are
      // stored; new counts merge into it.
      ledger->Save();
      if (!s.writerStop.load()) reporter.MaybeReport(*box, *ledger, active, !url.empty());
    } catch (const std::exception& e) {
      engine::Log::Warning(std::string("The telemetry outbox writer failed: ") + e.what());
    }
    s.handled.fetch_add(stored);
    storing.unlock();

    const auto now = std::chrono::steady_clock::now();
    if (unsynced && now - lastSync >= kSyncPeriod) {
      box->Sync();
      unsynced = false;
      lastSync = now;
    }
    if (stored > 0) WakeDelivery();
  }
  unnumbered.Abandon(*ledger);
  box->Sync();
  ledger->Save();
}

}  // namespace zembra::sender
