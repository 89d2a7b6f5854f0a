/*
 * Keeps the run, session and country values in one static state and writes them through to the
 * preference store as they change. The stored run and session counters hold the next number to
 * hand out, while memory holds the current one. MarkRunStart fills in the run's values, and the
 * session number loads on first need. MarkSessionInactive stamps the time of leaving, and
 * MarkSessionActive uses that stamp once to decide whether a new session begins.
 */
#include "zembralib/core/PersistedData.h"

#include <atomic>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/core/ZembraPrefs.h"
#include "zembralib/core/ZembralibInfra.h"

namespace zembra {

namespace {

// Main thread only, like the store behind it; but the session's number and
// start are read by beacons recorded on any thread.
struct State {
  // Here and in the other fields -1 means not set yet; firstRunUnixTimeMs uses 0, the default its
  // preference is read with.
  std::atomic<std::int32_t> currentSessionNumber{-1};
  std::int64_t lastInactiveUnixTimeMs = -1;
  std::atomic<std::int64_t> sessionStartUnixTimeMs{-1};
  std::int32_t currentRunNumber = -1;
  std::int64_t firstRunUnixTimeMs = 0;
  std::optional<std::string> country;
};

State& S() {
  static State state;
  return state;
}

// Assigns field by field because the atomics make State unassignable; a new field has to be added
// here too.
void Reset(State& s) {
  s.currentSessionNumber.store(-1);
  s.lastInactiveUnixTimeMs = -1;
  s.sessionStartUnixTimeMs.store(-1);
  s.currentRunNumber = -1;
  s.firstRunUnixTimeMs = 0;
  s.country.reset();
}

}  // namespace

void PersistedData::MarkRunStart() {
  if (!ConsentGranted()) return;
  State& s = S();
  // Overwritten on every call that gets past the consent check, so the key holds the version of
  // the latest such run.
  engine::PlayerPrefs::SetString(earliest_version, engine::Application::version());
  s.firstRunUnixTimeMs = ZembraPrefs::GetLong(first_run_unix_time_ms, 0);
  if (s.firstRunUnixTimeMs == 0) {
    s.firstRunUnixTimeMs = GameLifecycleEvents::StartUnixTimeMs();
    ZembraPrefs::SetLong(first_run_unix_time_ms, s.firstRunUnixTimeMs);
  }
  // The guard keeps a repeated call from using up a second number. A stored 4 makes this run 4 and
  // leaves 5 for the next.
  if (s.currentRunNumber == -1) {
    s.currentRunNumber = engine::PlayerPrefs::GetInt(runs_seen, 0);
    engine::PlayerPrefs::SetInt(runs_seen, s.currentRunNumber + 1);
  }
  RecordNumbers::Load();
}

std::int32_t PersistedData::CurrentRunNumber() { return S().currentRunNumber; }

std::int64_t PersistedData::FirstRunUnixTimeMs() { return S().firstRunUnixTimeMs; }

// Changes memory only; the stored value stays as it was.
void PersistedData::SetFirstRunUnixTimeMs(std::int64_t value) { S().firstRunUnixTimeMs = value; }

void PersistedData::LoadSessionNumberAndAdvanceIfFirstCalled() {
  State& s = S();
  // Without consent the number stays -1, so a later call can still load it once consent is given.
  if (s.currentSessionNumber.load() != -1 || !ConsentGranted()) return;
  const std::int32_t number = engine::PlayerPrefs::GetInt(sessions_seen, 0);
  engine::PlayerPrefs::SetInt(sessions_seen, number + 1);
  s.currentSessionNumber.store(number);
}

std::int32_t PersistedData::SessionNumber() {
  LoadSessionNumberAndAdvanceIfFirstCalled();
  return S().currentSessionNumber;
}

std::int64_t PersistedData::SessionStartUnixTimeMs() {
  State& s = S();
  std::int64_t start = s.sessionStartUnixTimeMs.load();
  if (start == -1) {
    std::int64_t unset = -1;
    start = GameLifecycleEvents::StartUnixTimeMs();
    // If another thread set the start first, the exchange fails and puts that value into unset, so
    // this caller returns it instead of overwriting it.
    if (!s.sessionStartUnixTimeMs.compare_exchange_strong(unset, start)) start = unset;
  }
  return start;
}

void PersistedData::MarkSessionInactive() {
  // Counts the session even if nothing has asked for its number yet. The stamp below is set
  // regardless of consent, and a repeated call moves it later.
  LoadSessionNumberAndAdvanceIfFirstCalled();
  S().lastInactiveUnixTimeMs = TimeUtils::UnixTimeMs();
}

void PersistedData::MarkSessionActive() {
  if (!ConsentGranted()) return;
  State& s = S();
  if (s.lastInactiveUnixTimeMs == -1) return;
  const std::int64_t now = TimeUtils::UnixTimeMs();
  const std::int64_t gap = now - s.lastInactiveUnixTimeMs;
  // Cleared before the configuration lookup, so the absence is used up even if that throws, and a
  // second call returns early.
  s.lastInactiveUnixTimeMs = -1;
  // The number must be loaded before it is raised below; from -1 it would become 0 and reset the
  // stored counter to 1.
  LoadSessionNumberAndAdvanceIfFirstCalled();

  const ZembralibInfra* infra = ZembralibInfra::Instance();
  const auto config = infra != nullptr && infra->RemoteConfigBase() ? infra->RemoteConfigBase()->GetConfigBase()
                                                                     : nullptr;
  if (config == nullptr) {
    throw engine::NullReferenceError("The session rule needs the library's configuration record");
  }
  // Seconds to milliseconds in 32 bits; values above 2,147,483 s are not supported.
  const std::int32_t thresholdMs =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(config->session_inactivity_timeout_sec) * 1000u);
  // With a time-out of 30 s, a gap of 30,000 ms continues the session and 30,001 ms opens a new
  // one, starting at the return.
  if (gap > thresholdMs) {
    s.sessionStartUnixTimeMs.store(now);
    const std::int32_t number = s.currentSessionNumber.load() + 1;
    s.currentSessionNumber.store(number);
    // Leaving session 7 makes the current number 8 and stores 9.
    engine::PlayerPrefs::SetInt(sessions_seen, number + 1);
  }
}

std::int64_t PersistedData::GetRecordNumAndAdvance() { return RecordNumbers::Next().value_or(-1); }

std::optional<std::string> PersistedData::Country() {
  State& s = S();
  // If the store gives none, nothing is cached and the next call asks again.
  if (!s.country) s.country = ZembraPrefs::GetString(country_code);
  return s.country;
}

void PersistedData::SetCountry(const std::string& value) {
  if (!ConsentGranted()) return;
  engine::PlayerPrefs::SetString(country_code, value);
  S().country = value;
}

void PersistedData::Forget() {
  // Clears memory only; preferences are not touched here, so later loads take whatever the store
  // then holds.
  Reset(S());
  RecordNumbers::ResetForTesting();
}

void PersistedData::ResetForTesting() { Forget(); }

}  // namespace zembra
