#pragma once
// The counters that survive restarts (runs, sessions, telemetry records, the
// first run's start, the latest version, the country) and the numbering of
// this run's sessions. A new session begins when the application comes back
// after an absence strictly longer than the configured time-out
// (session_inactivity_timeout_sec).
//
// Nothing is stored while the player's consent is not granted (the run,
// session and country are then not counted).
//
// Everything lives in the engine's preference store and is written the
// moment it advances, except the record numbers (RecordNumbers, a file of
// their own). Main thread only, except SessionNumber once loaded,
// SessionStartUnixTimeMs and GetRecordNumAndAdvance, which beacons recorded
// on any thread read.
#include <cstdint>
#include <optional>
#include <string>

namespace zembra {

class PersistedData {
 public:
  // Preference keys.
  static constexpr const char* runs_seen = "runs_seen";
  static constexpr const char* sessions_seen = "last_session_num";
  // Where earlier versions kept the record counter; read once, when the
  // counter's own file does not exist yet.
  static constexpr const char* records_sent = "records_sent";
  // Stored through ZembraPrefs::SetLong, so under "zembra_long_first_run_unix_time_ms".
  static constexpr const char* first_run_unix_time_ms = "first_run_unix_time_ms";
  static constexpr const char* earliest_version = "earliest_version";
  static constexpr const char* country_code = "country_code";

  // Once per process, from the library's constructor: stores this run's
  // version, the first run's start when unknown, and takes the run number.
  static void MarkRunStart();
  // This run's number (from 0); -1 before MarkRunStart.
  static std::int32_t CurrentRunNumber();
  static std::int64_t FirstRunUnixTimeMs();
  static void SetFirstRunUnixTimeMs(std::int64_t value);

  // The current session's number, loaded (and the stored counter advanced)
  // on first use.
  static std::int32_t SessionNumber();
  // The current session's start; the first session starts at the process start.
  static std::int64_t SessionStartUnixTimeMs();
  // The application went to the background or lost focus.
  static void MarkSessionInactive();
  // The application is back: a gap longer than the time-out opens a new
  // session. Needs the library's live configuration record (a
  // engine::NullReferenceError without one).
  static void MarkSessionActive();
  static void LoadSessionNumberAndAdvanceIfFirstCalled();

  // The number for the record being made (RecordNumbers::Next), -1 while no
  // reservation can be stored. The thread that numbers beacons.
  static std::int64_t GetRecordNumAndAdvance();

  // The stored country code; none when never stored.
  static std::optional<std::string> Country();
  static void SetCountry(const std::string& value);

  // Forgets the in-memory state, record numbers included: the library's
  // data was deleted, and the next run start counts as a new installation's.
  static void Forget();
  // The same, for tests: a new process.
  static void ResetForTesting();
};

}  // namespace zembra
