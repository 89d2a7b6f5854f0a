#include "zembralib/telemetry/BeaconSender.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/tasks/AsyncSemaphore.h"
#include "engine/tasks/Delay.h"
#include "engine/tasks/MainThread.h"
#include "engine/tasks/ThreadPool.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/diagnostics/FPSCounter.h"
#include "zembralib/diagnostics/ProfilingUtils.h"
#include "zembralib/telemetry/JsonText.h"
#include "zembralib/telemetry/QueuedBeacon.h"

namespace zembra {

namespace {

using engine::ErrorText;

using Json = nlohmann::ordered_json;

// Shared by the recording (main) thread and the flushing (pool) threads.
// Never destroyed: flushes may still run on pool threads while the process exits.
struct SenderState {
  std::mutex queueMutex;
  std::deque<QueuedBeacon> beaconQueue;

  std::mutex modifiersMutex;
  std::vector<std::pair<std::string, BeaconSender::Modifier>> modifiers;

  engine::AsyncSemaphore flushCriticalSectionSemaphore{1, 1};
  std::atomic<bool> isActivated{false};
  std::atomic<std::int32_t> flushIntervalMs{0};

  // Shared, so a flush keeps the record it is sending even if tests replace it.
  std::mutex commonsMutex;
  std::shared_ptr<BeaconCommons> commons;

  std::mutex urlMutex;
  std::string loggingServerUrl;

  // The reason of the last failed post while posts keep failing, and
  // whether it was already written at error level.
  std::mutex failingMutex;
  std::optional<std::string> failingReason;
  bool failingReportedAtError = false;
};

SenderState& S() {
  static SenderState* state = new SenderState();
  return *state;
}

std::vector<QueuedBeacon> DrainQueue() {
  SenderState& s = S();
  std::lock_guard lock(s.queueMutex);
  std::vector<QueuedBeacon> batch(std::make_move_iterator(s.beaconQueue.begin()),
                                  std::make_move_iterator(s.beaconQueue.end()));
  s.beaconQueue.clear();
  return batch;
}

bool QueueEmpty() {
  SenderState& s = S();
  std::lock_guard lock(s.queueMutex);
  return s.beaconQueue.empty();
}

// The semaphore is given back however the flush ends.
struct SlotRelease {
  ~SlotRelease() { S().flushCriticalSectionSemaphore.Release(); }
};

void LogAt(bool asInfo, const std::string& line) {
  if (asInfo) {
    engine::Log::Info(line);
  } else {
    engine::Log::Error(line);
  }
}

bool OnRecordingThread() {
  if (const ZembralibInfra* infra = ZembralibInfra::Instance()) return infra->AssertMainThread("TrackBeacon", true);
  // Without the library instance there is no main thread to check against.
  return true;
}

std::string WithoutDigits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c < '0' || c > '9') out += c;
  return out;
}

void FormatLocal(std::int64_t unixMs, std::string& time, std::string& date) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  time = buffer;
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  date = buffer;
}

// Runs the modifiers on each beacon and fixes its "data" text; writes the
// beacon's log line. `errorsAsInfo` follows the beacon being prepared.
void PrepareBatch(std::vector<QueuedBeacon>& batch, bool& errorsAsInfo) {
  std::vector<std::pair<std::string, BeaconSender::Modifier>> modifiers;
  {
    SenderState& s = S();
    std::lock_guard lock(s.modifiersMutex);
    modifiers = s.modifiers;
  }
  for (QueuedBeacon& beacon : batch) {
    errorsAsInfo = beacon.logErrorsAsInfo;
    for (const auto& [name, modifier] : modifiers) {
      try {
        modifier(beacon.beaconIndividuals, beacon.dataDict);
      } catch (...) {
        LogAt(errorsAsInfo, "Failed to execute beacon modifier " + name +
                                ", fail reason: " + ErrorText(std::current_exception()));
      }
    }
    // Text that is not valid UTF-8 is written with replacement characters
    // rather than costing the whole batch.
    std::string text = beacon.dataDict.dump(-1, ' ', false, Json::error_handler_t::replace);
    engine::Log::Info("[" + beacon.beaconIndividuals.level + " beacon] " + beacon.beaconIndividuals.event + " " +
                      text);
    beacon.beaconIndividuals.data = std::move(text);
  }
}

std::shared_ptr<BeaconCommons> CurrentCommons() {
  SenderState& s = S();
  std::lock_guard lock(s.commonsMutex);
  if (!s.commons) s.commons = std::make_shared<BeaconCommons>(BeaconCommons::Build());
  return s.commons;
}

// The batch document as JSON text: beacons in queue order, the commons and
// the sending time.
std::string BuildDocument(const std::vector<QueuedBeacon>& batch) {
  std::string out;
  out.reserve(256 + batch.size() * 400);
  out += "{\"beacons\":[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) out += ',';
    batch[i].beaconIndividuals.AppendJson(out);
  }
  out += "],\"common\":";
  CurrentCommons()->AppendJson(out);
  out += ",\"client_sending_time_ms\":";
  json_text::AppendInt(out, TimeUtils::UnixTimeMs());
  out += '}';
  return out;
}

engine::Task<> FlushImpl(bool waitForInFlight) {
  SenderState& s = S();
  if (!s.isActivated.load()) co_return;
  bool errorsAsInfo = true;
  if (!waitForInFlight && QueueEmpty()) co_return;

  co_await s.flushCriticalSectionSemaphore.WaitAsync();
  SlotRelease release;
  std::vector<QueuedBeacon> batch = DrainQueue();
  if (batch.empty()) co_return;
  // Serialising and posting are no work for the recording thread.
  if (engine::MainThread::IsMainThread()) co_await engine::ThreadPool::Shared().SwitchTo();

  const std::string url = BeaconSender::LoggingServerUrl();
  std::exception_ptr failure;
  // Held until the flush ends, so the request's error is released by this frame.
  engine::Task<std::string> post;
  try {
    PrepareBatch(batch, errorsAsInfo);
    if (!url.empty()) {
      post = HttpUtils::HttpReq<std::string>(url, HttpMethod::Post, HttpContent::JsonText(BuildDocument(batch)),
                                             BeaconSender::PostTimeoutMs, std::nullopt, BeaconSender::MaxAnswerBytes);
      BeaconSender::ReadAnswer(co_await post);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::unique_lock failingLock(s.failingMutex);
  if (failure) {
    const std::string reason = ErrorText(failure);
    const std::string kind = WithoutDigits(reason);  // "after 0 ms" and "after 1 ms" are the same failure
    const std::string line =
        batch.size() == 1 ? "Failed to send beacon [" + batch.front().beaconIndividuals.level + "] '" +
                                batch.front().beaconIndividuals.event + "', fail reason: " + reason
                          : "Failed to send " + std::to_string(batch.size()) + " beacons, fail reason: " + reason;
    // An endpoint that stays away (no development backend running) must
    // not flood the log, nor turn every failure into an error beacon: a
    // reason is written once at its level, and an error-level failure is
    // still written once when the same reason was only seen at info level.
    const bool sameReason = s.failingReason == kind;
    if (sameReason && (errorsAsInfo || s.failingReportedAtError)) {
      engine::Log::Debug(line);
    } else {
      LogAt(errorsAsInfo, line);
      if (!s.failingReason) engine::Log::Debug("Further failures for the same reason are logged at debug level");
      s.failingReportedAtError = (sameReason && s.failingReportedAtError) || !errorsAsInfo;
      s.failingReason = kind;
    }
  } else if (!url.empty() && s.failingReason) {
    s.failingReason.reset();
    s.failingReportedAtError = false;
    engine::Log::Info("Beacons reach the logging endpoint again");
  }
}

engine::Task<> ActivateLoop() {
  SenderState& s = S();
  co_await BeaconSender::Flush();
  while (s.flushIntervalMs.load() > 0) {
    co_await engine::Delay(std::chrono::milliseconds(s.flushIntervalMs.load()));
    co_await BeaconSender::Flush();
  }
}

}  // namespace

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
  if (!OnRecordingThread()) return;
  try {
    Stamp(level, evt, data, moduleName, logErrorsAsInfo);
  } catch (const std::exception& e) {
    // Telemetry never fails its caller. A warning, not an error: errors
    // become beacons themselves.
    engine::Log::Warning("Failed to record beacon [" + level + "] '" + evt + "': " + e.what());
  }
}

void BeaconSender::Stamp(const std::string& level, const std::string& evt, const Json& data,
                         const std::string& moduleName, bool logErrorsAsInfo) {
  Commons();  // built on first use, after the run start was marked

  const std::int64_t now = TimeUtils::UnixTimeMs();
  QueuedBeacon queued;
  BeaconIndividuals& b = queued.beaconIndividuals;
  b.level = level;
  b.module = moduleName;
  b.event = evt;
  b.profiles = ProfilingUtils::FlushSections();
  if (const FPSCounter* counter = FPSCounter::instance()) b.fps_data = counter->GetData();
  FormatLocal(now, b.local_time, b.local_date);
  b.record_num = PersistedData::GetRecordNumAndAdvance();
  b.time_ms = now;
  b.record_age_ms = now - PersistedData::FirstRunUnixTimeMs();
  b.session_num = PersistedData::SessionNumber();
  b.session_ms = now - PersistedData::SessionStartUnixTimeMs();
  b.run_ms = now - GameLifecycleEvents::StartUnixTimeMs();

  if (data.is_object()) {
    queued.dataDict = data;
  } else if (!data.is_null()) {
    // A bare value still reaches the server, under one name.
    queued.dataDict = Json::object({{"value", data}});
  }
  queued.logErrorsAsInfo = logErrorsAsInfo;
  {
    SenderState& s = S();
    std::lock_guard lock(s.queueMutex);
    s.beaconQueue.push_back(std::move(queued));
  }
  if (S().flushIntervalMs.load() == 0 && S().isActivated.load()) Flush();
}

void BeaconSender::AddModifier(const std::string& name, Modifier asyncModifier) {
  SenderState& s = S();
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
  SenderState& s = S();
  s.flushIntervalMs.store(flushIntervalMs < 0 ? 0 : flushIntervalMs);
  s.isActivated.store(true);
  ActivateLoop();
}

bool BeaconSender::IsActivated() { return S().isActivated.load(); }

engine::Task<> BeaconSender::Flush() { return FlushImpl(false); }

engine::Task<> BeaconSender::FinalFlush() { return FlushImpl(true); }

BeaconCommons& BeaconSender::Commons() { return *CurrentCommons(); }

void BeaconSender::SetLoggingServerUrl(std::string url) {
  SenderState& s = S();
  std::lock_guard lock(s.urlMutex);
  s.loggingServerUrl = std::move(url);
}

std::string BeaconSender::LoggingServerUrl() {
  SenderState& s = S();
  std::lock_guard lock(s.urlMutex);
  return s.loggingServerUrl;
}

std::size_t BeaconSender::QueuedCount() {
  SenderState& s = S();
  std::lock_guard lock(s.queueMutex);
  return s.beaconQueue.size();
}

void BeaconSender::ResetForTesting() {
  SenderState& s = S();
  s.isActivated.store(false);
  s.flushIntervalMs.store(0);
  {
    std::lock_guard lock(s.queueMutex);
    s.beaconQueue.clear();
  }
  {
    std::lock_guard lock(s.modifiersMutex);
    s.modifiers.clear();
  }
  {
    std::lock_guard lock(s.commonsMutex);
    s.commons.reset();
  }
  {
    std::lock_guard lock(s.failingMutex);
    s.failingReason.reset();
    s.failingReportedAtError = false;
  }
}

nlohmann::ordered_json BeaconSender::ReadAnswer(std::string_view answer) {
  if (answer.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  return ReadBoundedJson(answer, "The logging endpoint's answer", {MaxAnswerBytes});
}

}  // namespace zembra
