#pragma once
// The library's telemetry channel. A beacon is a named event with a level
// and a data map, stamped at once (on any thread) with the clocks and the
// installation's, run's and session's counters, and posted in batches as one
// JSON document to the logging endpoint:
//
//   {"beacons":[<BeaconIndividuals>...],"common":<BeaconCommons>,
//    "client_sending_time_ms":<Unix ms>}
//
// Nothing recorded is lost quietly. Recording only stamps the beacon and
// hands it to the outbox writer's thread, which keeps it in the durable
// outbox in the data folder (outbox/) within a few milliseconds; a delivery
// thread posts it from there and it leaves the outbox only when a 2xx
// answer confirmed the post, or when it had to be dropped and was counted
// (a full outbox, a refusal, a damaged record: reported as "telemetry.lost").
// Failed posts are retried with backoff, in order; beacons an earlier run
// left are sent first, with that run's commons.
//
// Until Activate() the beacons only wait, stored as recorded. Activation
// runs the modifiers on them (in the order added), and from then on on each
// beacon once, when it is prepared for the wire; the prepared form is what
// the outbox keeps and what every retry sends.
//
// Each prepared beacon is written to the engine log at info level as
//   [<level> beacon] <event> <data>
// (long data as its size, in full at debug level). While posts keep failing
// for the same reason, that reason is written once at its level (at info
// level when the batch's last beacon asked for it, logErrorsAsInfo), then at
// debug level, and the number of waiting beacons at least once a minute.
//
// While the player's consent is not granted (Consent.h) nothing is
// recorded: a beacon is dropped where it is recorded, and no thread starts.
//
// With no logging endpoint set, telemetry is off: beacons are stamped,
// prepared and logged as above, but neither stored nor posted.
//
// Static only: all state is process-wide.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zembralib/engine/tasks/Task.h"
#include "zembralib/core/TypeExtensions.h"
#include "zembralib/telemetry/BeaconCommons.h"
#include "zembralib/telemetry/BeaconIndividuals.h"

namespace zembra {

namespace sender {
void RecordLossReport(const std::string& reason, std::uint64_t count);
}

class BeaconSender {
 public:
  static constexpr const char* DefaultModule = "default";
  // The path of the logging endpoint.
  static constexpr const char* LoggingServerPath = "/p1";
  // The time limit of one post.
  static constexpr std::int32_t PostTimeoutMs = 5000;
  // The largest answer of the logging endpoint that is read.
  static constexpr std::size_t MaxAnswerBytes = 64u * 1024u;

  // Reads the logging endpoint's answer to a post. Its content is not used,
  // but an answer that is not JSON (or is over the cap or the nesting limit)
  // throws, and the post then counts as failed. A blank answer reads as null.
  static nlohmann::ordered_json ReadAnswer(std::string_view answer);

  // Runs once on each beacon when it is prepared for the wire, on the outbox
  // writer's thread; it may change the record and the data map (null or a
  // JSON object).
  using Modifier = std::function<void(BeaconIndividuals& beacon, nlohmann::ordered_json& data)>;

  // data: a JSON object, or null for none (an empty map). Any thread; the
  // record numbers follow the order of the calls.
  static void Debug(const std::string& evt, const nlohmann::ordered_json& data = nullptr,
                    const std::string& moduleName = DefaultModule, bool logErrorsAsInfo = false);
  static void Info(const std::string& evt, const nlohmann::ordered_json& data = nullptr,
                   const std::string& moduleName = DefaultModule, bool logErrorsAsInfo = false);
  static void Warn(const std::string& evt, const nlohmann::ordered_json& data = nullptr,
                   const std::string& moduleName = DefaultModule, bool logErrorsAsInfo = false);
  static void Error(const std::string& evt, const nlohmann::ordered_json& data = nullptr,
                    const std::string& moduleName = DefaultModule, bool logErrorsAsInfo = false);
  static void TrackBeacon(const std::string& level, const std::string& evt,
                          const nlohmann::ordered_json& data = nullptr,
                          const std::string& moduleName = DefaultModule, bool logErrorsAsInfo = false);

  // A record with public members (a member table) as the data map.
  template <PublicMemberRecord T>
  static void TrackBeacon(const std::string& level, const std::string& evt, const T& data,
                          const std::string& moduleName = DefaultModule, bool logErrorsAsInfo = false) {
    TrackBeacon(level, evt, TypeExtensions::ObjectPublicPropertiesToDict(data), moduleName, logErrorsAsInfo);
  }
  template <PublicMemberRecord T>
  static void Info(const std::string& evt, const T& data, const std::string& moduleName = DefaultModule,
                   bool logErrorsAsInfo = false) {
    TrackBeacon("info", evt, data, moduleName, logErrorsAsInfo);
  }
  template <PublicMemberRecord T>
  static void Warn(const std::string& evt, const T& data, const std::string& moduleName = DefaultModule,
                   bool logErrorsAsInfo = false) {
    TrackBeacon("warn", evt, data, moduleName, logErrorsAsInfo);
  }
  template <PublicMemberRecord T>
  static void Error(const std::string& evt, const T& data, const std::string& moduleName = DefaultModule,
                    bool logErrorsAsInfo = false) {
    TrackBeacon("error", evt, data, moduleName, logErrorsAsInfo);
  }

  // Adds a modifier, or replaces the one of that name where it stands. Any thread.
  static void AddModifier(const std::string& name, Modifier asyncModifier);

  // Starts sending: what waited so far is prepared and posted, then (with a
  // positive interval) batches go out at most every flushIntervalMs; with 0
  // each is posted as soon as it is stored. Returns at once.
  static void Activate(std::int32_t flushIntervalMs = 0);
  static bool IsActivated();

  // Completes when every beacon recorded before the call is confirmed (or
  // dropped), or a post failed after the call. At once while inactive.
  static engine::Task<> Flush();
  // The same before the process ends, and without waiting out a backoff:
  // one attempt is made at once.
  static engine::Task<> FinalFlush();
  // After the last flush (confirmed or not): what was recorded reaches the
  // outbox's files durably, a post still in progress is cancelled, the
  // writer and the delivery thread are joined (and never started again: a
  // flush after it completes at once), and the record counter is stored
  // exactly, so a clean quit leaves no gap in the numbers. What could not be
  // stored (the memory-only outbox of a full disk, beacons recorded from now
  // on) is counted, and the next run reports it.
  static void Shutdown(std::chrono::milliseconds storeWait = std::chrono::milliseconds(500));

  // The arms in effect from the run's start (the first resolution) and the
  // version of the document that named them: beacons stored before
  // activation carry them, and they are kept with the run's commons, so a
  // killed run's early beacons name their arms too. Any thread.
  static void SetEarlyArms(std::optional<std::string> configVer, nlohmann::ordered_json experiments);

  // The per-process record sent with every batch; built on first use.
  static BeaconCommons& Commons();

  // The full address of the logging endpoint; empty turns posting off.
  static void SetLoggingServerUrl(std::string url);
  static std::string LoggingServerUrl();

  // Beacons not yet confirmed: recorded, or waiting in the outbox (earlier
  // runs' included). Each counts once: a call while the writer moves
  // beacons into the outbox returns once they are there.
  static std::size_t QueuedCount();

  // The outbox's bounds (settings; defaults 64 MiB and 100,000 beacons).
  // Past them the oldest beacons are dropped and counted. Before the first
  // beacon of a run.
  static void SetOutboxLimits(std::uint64_t maxBytes, std::uint64_t maxBeacons);

  // Drops everything that waits to be sent, in memory and in the outbox's
  // files (the player withdrew consent, or asked for the data to go): the
  // threads are stopped (a post in progress cancelled), the recorded
  // beacons, the outbox and the loss counts forgotten, flush waiters
  // released, the commons rebuilt on next use (with the identifier then in
  // place). The activation and the modifiers stay; the threads start again
  // with the next beacon.
  static void DiscardQueued();

  // Back to the state of a fresh process (tests): the threads stopped,
  // inactive, no modifiers, nothing recorded, the commons rebuilt on next
  // use. What the outbox holds on disk stays, as after a kill.
  static void ResetForTesting();

 private:
  friend void sender::RecordLossReport(const std::string& reason, std::uint64_t count);
  static void Stamp(const std::string& level, const std::string& evt, const nlohmann::ordered_json& data,
                    const std::string& moduleName, bool logErrorsAsInfo, bool lossReport = false);
};

}  // namespace zembra
