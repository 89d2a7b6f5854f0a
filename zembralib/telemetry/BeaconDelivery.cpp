// The delivery thread: takes the oldest waiting beacons from the outbox as
// one batch (one run's, at most 1,000 beacons or 1 MiB), posts it, and acts
// on the answer (DeliveryPolicy). Only a 2xx with a blank or JSON answer
// confirms a batch. A 400, 413 or 422 splits it in halves; a single beacon
// so refused is dropped, logged and counted. Every other answer means the
// endpoint is not taking beacons: the batch is kept whole and retried with
// backoff (never sooner than the backoff, whatever Retry-After says), and
// nothing else is posted meanwhile, so the order holds and no batch is in
// flight twice. Drops reach the studio as "telemetry.lost".
#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/telemetry/JsonText.h"
#include "zembralib/telemetry/SenderState.h"
#include "zembralib/telemetry/delivery/BeaconPoster.h"
#include "zembralib/telemetry/delivery/DeliveryPolicy.h"
#include "zembralib/telemetry/delivery/RetryWaits.h"

namespace zembra::sender {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string WithoutDigits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c < '0' || c > '9') out += c;
  return out;
}

// Level and event of a stored beacon, for the log.
std::pair<std::string, std::string> LevelAndEvent(const std::string& json) {
  try {
    const Json beacon = Json::parse(json);
    return {beacon.value("level", std::string()), beacon.value("event", std::string())};
  } catch (...) {
    return {"", ""};
  }
}

std::string BuildDocument(const outbox::OutboxBatch& batch, std::size_t begin, std::size_t end) {
  std::size_t size = 256;
  for (std::size_t i = begin; i < end; ++i) size += batch.entries[i].json.size() + 1;
  std::string out;
  out.reserve(size);
  out += "{\"beacons\":[";
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out += ',';
    out += batch.entries[i].json;
  }
  out += "],\"common\":";
  if (batch.commons) {
    out += *batch.commons;
  } else {
    CurrentCommons()->AppendJson(out);
  }
  out += ",\"client_sending_time_ms\":";
  json_text::AppendInt(out, TimeUtils::UnixTimeMs());
  out += '}';
  return out;
}

// How posts have been failing, for a log that says enough without flooding.
class FailureLog {
 public:
  // One line for the failed post: a reason is written once at its level
  // (once more at error level when first seen at info level), then at debug.
  void Failed(const outbox::OutboxBatch& batch, std::size_t begin, std::size_t end, const std::string& reason,
              std::uint64_t waiting) {
    const bool asInfo = batch.entries[end - 1].logErrorsAsInfo;
    std::string line;
    if (end - begin == 1) {
      const auto [level, event] = LevelAndEvent(batch.entries[begin].json);
      line = "Failed to send beacon [" + level + "] '" + event + "', fail reason: " + reason;
    } else {
      line = "Failed to send " + std::to_string(end - begin) + " beacons, fail reason: " + reason;
    }
    const std::string kind = WithoutDigits(reason);  // "after 0 ms" and "after 1 ms" are one failure
    const bool sameReason = failingReason_ == kind;
    if (sameReason && (asInfo || reportedAtError_)) {
      engine::Log::Debug(line);
    } else {
      LogAt(asInfo, line);
      if (!failingReason_) {
        engine::Log::Debug("Further failures for the same reason are logged at debug level");
        failingSince_ = Clock::now();
        lastWaitingReport_ = Clock::now();
      }
      reportedAtError_ = (sameReason && reportedAtError_) || !asInfo;
      failingReason_ = kind;
    }
    if (Clock::now() >= NextReport()) ReportWaiting(waiting, reason);
  }
  // While posts fail: when the number of waiting beacons is due again.
  Clock::time_point NextReport() const {
    return failingReason_ ? lastWaitingReport_ + kWaitingReportPeriod : Clock::time_point::max();
  }
  void ReportWaiting(std::uint64_t waiting, const std::string& reason) {
    lastWaitingReport_ = Clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - failingSince_).count();
    engine::Log::Info(std::to_string(waiting) + " beacons wait in the telemetry outbox; the logging endpoint "
                      "has not accepted a post for " + std::to_string(seconds) + " s (" + reason + ")");
  }
  void Succeeded() {
    if (!failingReason_) return;
    failingReason_.reset();
    reportedAtError_ = false;
    engine::Log::Info("Beacons reach the logging endpoint again");
  }

 private:
  std::optional<std::string> failingReason_;
  bool reportedAtError_ = false;
  Clock::time_point failingSince_;
  Clock::time_point lastWaitingReport_;
};

// The count reaches the loss ledger's file before what it counts leaves the
// outbox, so a quit or a kill right after cannot lose it; the writer turns
// the ledger into merged "telemetry.lost" reports.
void RecordLossDurably(const char* reason, std::uint64_t count) {
  CountLoss(reason, count);
  CurrentLedger()->Save();
}

// A loss report that the endpoint refused: what it reported is lost again,
// so its count goes back to the loss reports, merged there with the others
// of its reason, and the refused report itself is not sent again.
void MergeRefusedLossReport(const std::string& json) {
  try {
    const Json beacon = Json::parse(json);
    const Json data = Json::parse(beacon.value("data", std::string("{}")));
    const std::uint64_t count = data.value("count", std::uint64_t{0});
    const std::string reason = data.value("reason", std::string("refused"));
    if (count > 0) RecordLossDurably(reason.c_str(), count);
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("A refused loss report could not be read: ") + e.what());
  }
}

}  // namespace

namespace {

bool Ready() {
  State& s = S();
  return s.deliveryEnabled.load() && !LoggingUrl().empty() && s.box->Waiting() > 0;
}

enum class Woken { TimedOut, Hurried, Stopped };

// Waits until `deadline`, the stop, or (when `hurryEnds`) a final flush.
Woken WaitUntil(Clock::time_point deadline, bool hurryEnds) {
  State& s = S();
  std::unique_lock lock(s.deliveryMutex);
  s.deliveryWake.wait_until(lock, deadline, [&] { return s.stopping.load() || (hurryEnds && s.deliveryHurry); });
  if (s.stopping.load()) return Woken::Stopped;
  if (hurryEnds && s.deliveryHurry) {
    s.deliveryHurry = false;
    return Woken::Hurried;
  }
  return Woken::TimedOut;
}

}  // namespace

void SettleWaiters() {
  State& s = S();
  const std::uint64_t handled = s.handled.load();
  const std::uint64_t failures = s.failedAttempts.load();
  const bool idle = s.deliveryEnabled.load() && (LoggingUrl().empty() || !s.box || s.box->Waiting() == 0);
  std::vector<std::shared_ptr<FlushWaiter>> done;
  {
    std::lock_guard lock(s.deliveryMutex);
    auto it = s.waiters.begin();
    while (it != s.waiters.end()) {
      const FlushWaiter& w = **it;
      if (handled >= w.recordedBefore && (idle || failures > w.failuresAtStart)) {
        done.push_back(*it);
        it = s.waiters.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& waiter : done) waiter->done.TrySetResult();
}

void DeliveryLoop() {
  State& s = S();
  s.deliveryId = std::this_thread::get_id();
  const std::shared_ptr<outbox::Outbox> box = s.box;
  // What earlier runs left goes first; read here, off the main thread.
  box->LoadEarlierRuns();
  // A stop of the threads cancels the post in progress (StopThreads wakes it).
  BeaconPoster poster(BeaconSender::MaxAnswerBytes, &s.stopping);
  FailureLog failureLog;
  std::mt19937_64 random(std::random_device{}());
  int failures = 0;

  while (!s.stopping.load()) {
    SettleWaiters();
    {
      std::unique_lock lock(s.deliveryMutex);
      s.deliveryWake.wait_for(lock, std::chrono::milliseconds(100), [&] {
        return s.stopping.load() || Ready() || (s.deliveryHurry && !s.waiters.empty());
      });
      s.deliveryHurry = false;
    }
    if (s.stopping.load()) break;
    if (!Ready()) continue;
    std::optional<outbox::OutboxBatch> batch = box->TakeBatch(kMaxBatchBeacons, kMaxBatchBytes);
    if (!batch) continue;

    // Depth first, left half first: beacons are confirmed in order.
    std::vector<std::pair<std::size_t, std::size_t>> pending{{0, batch->entries.size()}};
    while (!pending.empty() && !s.stopping.load()) {
      auto [begin, end] = pending.back();
      begin = std::max(begin, box->DroppedFromFront(*batch));
      if (begin >= end) {
        pending.pop_back();
        continue;
      }
      const std::string url = LoggingUrl();
      if (url.empty()) break;  // turned off meanwhile: the beacons stay for later
      const PostResult result = poster.Post(url, BuildDocument(*batch, begin, end), BeaconSender::PostTimeoutMs);
      const DeliveryDecision decision = ClassifyPost(result, end - begin, TimeUtils::UnixTimeMs());
      switch (decision.action) {
        case DeliveryAction::Confirmed:
          box->Confirm(*batch, end);
          pending.pop_back();
          failures = 0;
          failureLog.Succeeded();
          break;
        case DeliveryAction::Split: {
          pending.pop_back();
          const std::size_t middle = begin + (end - begin) / 2;
          engine::Log::Debug("The logging endpoint refused " + std::to_string(end - begin) + " beacons (" +
                             decision.reason + "); sending them in halves");
          pending.emplace_back(middle, end);
          pending.emplace_back(begin, middle);
          break;
        }
        case DeliveryAction::Refuse: {
          const auto [level, event] = LevelAndEvent(batch->entries[begin].json);
          engine::Log::Warning("The logging endpoint refused beacon [" + level + "] '" + event + "' (" +
                               decision.reason + "); it is dropped");
          if (event == "telemetry.lost") {
            MergeRefusedLossReport(batch->entries[begin].json);
          } else {
            RecordLossDurably("refused", 1);
          }
          box->Confirm(*batch, end);
          pending.pop_back();
          break;
        }
        case DeliveryAction::Retry: {
          ++failures;
          s.failedAttempts.fetch_add(1);
          failureLog.Failed(*batch, begin, end, decision.reason, box->Waiting());
          SettleWaiters();
          const auto delay = RetryWait(decision.retryAfter, failures, random());
          RetryWaits::Record(delay);
          const auto until = Clock::now() + delay;
          // The backoff, with the waiting beacons reported when due.
          for (;;) {
            const Woken woken = WaitUntil(std::min(until, failureLog.NextReport()), true);
            if (woken == Woken::Stopped) return;
            if (Clock::now() >= failureLog.NextReport()) failureLog.ReportWaiting(box->Waiting(), decision.reason);
            if (woken == Woken::Hurried || Clock::now() >= until) break;
          }
          break;
        }
      }
    }
    if (s.flushIntervalMs.load() > 0 && !s.stopping.load()) {
      if (WaitUntil(Clock::now() + std::chrono::milliseconds(s.flushIntervalMs.load()), true) == Woken::Stopped) return;
    }
  }
}

}  // namespace zembra::sender
