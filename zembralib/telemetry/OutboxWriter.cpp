// The outbox writer: the one thread that turns recorded beacons into stored
// ones. Every few milliseconds it takes what was recorded, extends the
// record-number reservation over it, prepares each beacon for the wire (the
// modifiers run once, here, when the sender is active) and appends the
// group to the outbox in one write; it syncs at least every half second
// while beacons arrive. Beacons recorded before activation are stored as
// recorded (an "early" stream) and held, so activation can prepare them.
#include <algorithm>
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

std::vector<std::pair<std::string, BeaconSender::Modifier>> Modifiers() {
  State& s = S();
  std::lock_guard lock(s.modifiersMutex);
  return s.modifiers;
}

}  // namespace

void WriterLoop() {
  State& s = S();
  s.writerId = std::this_thread::get_id();
  const std::shared_ptr<outbox::Outbox> box = s.box;
  LocalClock clock;
  std::vector<QueuedBeacon> taken;
  std::vector<QueuedBeacon> heldEarly;  // recorded before activation, waiting for their modifiers
  bool unsynced = false;
  auto lastSync = std::chrono::steady_clock::now();
  std::string lastCommons;

  for (;;) {
    {
      std::unique_lock lock(s.recordedMutex);
      if (!taken.empty()) {
        // The chunk just written goes back for reuse, unless enough wait.
        taken.clear();
        if (s.spareChunks.size() < kMaxRecorded / kRecordedChunk) s.spareChunks.push_back(std::move(taken));
        taken = std::vector<QueuedBeacon>();
      }
      if (s.recordedCount == 0 && !s.writerHurry && !s.stopping.load()) {
        // Idle: make the last group durable before sleeping.
        if (unsynced) {
          lock.unlock();
          box->Sync();
          unsynced = false;
          lastSync = std::chrono::steady_clock::now();
          lock.lock();
        }
        s.writerWake.wait_for(lock, std::chrono::seconds(1),
                              [&] { return s.recordedCount > 0 || s.writerHurry || s.stopping.load(); });
        // Gather a group: wait a little for more unless asked to hurry.
        if (!s.writerHurry && !s.stopping.load()) {
          s.writerWake.wait_for(lock, kWriterPeriod, [&] {
            return s.writerHurry || s.stopping.load() || s.recordedCount >= kMaxRecorded / 2;
          });
        }
      }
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

    std::unique_lock storing(s.storingMutex);
    try {
      if (!taken.empty()) {
        std::int32_t highest = -1;
        for (const QueuedBeacon& q : taken) highest = std::max(highest, q.beaconIndividuals.record_num);
        RecordNumbers::Reserve(highest);
        for (QueuedBeacon& q : taken) {
          clock.Format(q.beaconIndividuals.time_ms, q.beaconIndividuals.local_time, q.beaconIndividuals.local_date);
          if (q.fpsAvg != -1) {
            Json fps = Json::object();
            fps["fps_avg"] = q.fpsAvg;
            fps["fps_duration"] = q.fpsDuration;
            q.beaconIndividuals.fps_data = std::move(fps);
          }
        }
      }

      // The run's commons reach its folder before its first beacon does, so
      // a later start can always send what this run leaves.
      if (!url.empty() && (!taken.empty() || (active && !s.deliveryEnabled.load()))) {
        std::string commons;
        CurrentCommons()->AppendJson(commons);
        if (commons != lastCommons) {
          box->SetCommons(commons);
          lastCommons = std::move(commons);
        }
      }

      // Activation: the early beacons get their modifiers now, in order,
      // ahead of everything recorded since, and all of it is stored in one
      // group before the delivery may start, so it leaves together.
      const bool activating = active && !s.deliveryEnabled.load();
      std::vector<std::pair<std::string, bool>> records;
      records.reserve(taken.size() + (activating ? heldEarly.size() : 0));
      if (activating) {
        for (QueuedBeacon& q : heldEarly) records.emplace_back(Prepare(q, modifiers, true), q.logErrorsAsInfo);
      }
      const std::size_t retired = activating ? heldEarly.size() : 0;
      if (active) {
        for (QueuedBeacon& q : taken) records.emplace_back(Prepare(q, modifiers, true), q.logErrorsAsInfo);
        // With no logging endpoint telemetry is off: logged, never stored.
        if (!url.empty() && !records.empty()) box->Append(false, std::move(records));
      } else if (!taken.empty()) {
        for (QueuedBeacon& q : taken) {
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

      if (!taken.empty()) unsynced = true;
      // Beacons dropped past the bounds are reported at once.
      ReportOutboxLosses(*box);
    } catch (const std::exception& e) {
      engine::Log::Warning(std::string("The telemetry outbox writer failed: ") + e.what());
    }
    s.handled.fetch_add(taken.size());
    storing.unlock();

    const auto now = std::chrono::steady_clock::now();
    if (unsynced && now - lastSync >= kSyncPeriod) {
      box->Sync();
      unsynced = false;
      lastSync = now;
    }
    if (!taken.empty()) WakeDelivery();
  }
  box->Sync();
}

}  // namespace zembra::sender
