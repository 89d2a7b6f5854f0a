#pragma once
// The library's telemetry channel. A beacon is a named event with a level
// and a data map, stamped at once (on the main thread) with the clocks and
// the installation's, run's and session's counters, queued, and posted in
// batches as one JSON document to the logging endpoint:
//
//   {"beacons":[<BeaconIndividuals>...],"common":<BeaconCommons>,
//    "client_sending_time_ms":<Unix ms>}
//
// Until Activate() the beacons only queue. Once active with an interval of
// 0, every beacon starts a flush; one flush at a time drains the queue and
// posts it, so beacons recorded while a post is in flight travel together in
// the next one. Before a beacon is sent, every modifier runs on it (in the
// order added) and its data map is serialised into its "data" member.
//
// Each sent beacon is written to the engine log at info level as
//   [<level> beacon] <event> <data>
// A failed post drops its batch after one log line, at info level when the
// batch's last beacon asked for it (logErrorsAsInfo), else at error level.
// While posts keep failing for the same reason, that reason is written once
// at its level (once more at error level when it was first seen at info
// level), and at debug level after that.
//
// With no logging endpoint set, telemetry is off: beacons are stamped,
// queued and logged as above, but nothing is posted and no failure is
// reported.
//
// Static only: all state is process-wide.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/tasks/Task.h"
#include "zembralib/core/TypeExtensions.h"
#include "zembralib/telemetry/BeaconCommons.h"
#include "zembralib/telemetry/BeaconIndividuals.h"

namespace zembra {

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

  // Runs on each beacon just before it is sent, on the flushing thread; it
  // may change the record and the data map (a JSON object).
  using Modifier = std::function<void(BeaconIndividuals& beacon, nlohmann::ordered_json& data)>;

  // data: a JSON object, or null for none (an empty map). Main thread only:
  // elsewhere the beacon is dropped after an error line.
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

  // Starts sending: posts what has queued so far, then (with a positive
  // interval) flushes every flushIntervalMs; with 0 every beacon is posted
  // as it is recorded. Returns at once.
  static void Activate(std::int32_t flushIntervalMs = 0);
  static bool IsActivated();

  // Posts what the queue holds; completes when done. Does nothing while
  // the sender is inactive or the queue is empty.
  static engine::Task<> Flush();
  // The last flush before the process ends: waits for any post in flight,
  // then posts what is left, even when the queue is empty right now.
  // Does nothing while inactive.
  static engine::Task<> FinalFlush();

  // The per-process record sent with every batch; built on first use.
  static BeaconCommons& Commons();

  // The full address of the logging endpoint; empty turns posting off.
  static void SetLoggingServerUrl(std::string url);
  static std::string LoggingServerUrl();

  // Beacons waiting to be sent.
  static std::size_t QueuedCount();

  // Back to the state of a fresh process (tests): inactive, no modifiers,
  // an empty queue, the commons rebuilt on next use.
  static void ResetForTesting();

 private:
  static void Stamp(const std::string& level, const std::string& evt, const nlohmann::ordered_json& data,
                    const std::string& moduleName, bool logErrorsAsInfo);
};

}  // namespace zembra
