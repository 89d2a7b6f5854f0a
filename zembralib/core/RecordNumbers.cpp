#include "zembralib/core/RecordNumbers.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/Ballast.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/core/PersistedData.h"

namespace zembra {

namespace {

// A failed store is tried again at most this often, so a full disk costs a
// waiting beacon nothing.
constexpr std::chrono::seconds kRetryPeriod{1};

struct State {
  std::mutex mutex;
  std::atomic<std::int64_t> next{0};  // written under mutex, read anywhere
  bool loaded = false;
  bool exact = false;          // after the quit: every number stored exactly
  std::int64_t reserved = 0;   // stored: no number at or above it was handed out
  std::filesystem::path file;  // empty: no data folder, nothing stored
  std::chrono::steady_clock::time_point lastFailure{};
  bool failing = false;
};

State& S() {
  static State* state = new State();  // pool threads may still record while the process exits
  return *state;
}

std::optional<std::int64_t> ReadReservation(const std::filesystem::path& file, bool& present) {
  std::error_code ec;
  present = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
  if (!present || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  char text[32] = {};
  in.read(text, sizeof(text) - 1);
  std::size_t n = static_cast<std::size_t>(in.gcount());
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text, text + n, value);
  if (n == 0 || error != std::errc() || end != text + n || value < 0) return std::nullopt;
  return value;
}

// Under mutex. Written through a rename, so the file always holds one whole
// number. Reservations only reach the kernel (a kill is covered; an fsync at
// start would delay the first frame); the exact number at a clean quit is
// made durable.
bool Store(State& s, std::int64_t value, engine::FileSync sync) {
  if (s.file.empty()) {
    s.reserved = value;
    return true;
  }
  try {
    engine::Ballast::WriteSmallFile(s.file, std::to_string(value) + "\n", sync);
  } catch (const std::exception& e) {
    if (!s.failing) engine::Log::Warning("The record counter cannot be stored: " + std::string(e.what()));
    s.failing = true;
    s.lastFailure = std::chrono::steady_clock::now();
    return false;
  }
  if (s.failing) engine::Log::Info("The record counter is stored again in " + s.file.string());
  s.failing = false;
  s.reserved = value;
  return true;
}

}  // namespace

void RecordNumbers::Load() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (s.loaded) return;
  s.loaded = true;
  const std::filesystem::path dir = engine::Application::persistentDataPath();
  s.file = dir.empty() ? std::filesystem::path() : dir / kFileName;
  std::int64_t start = 0;
  bool present = false;
  const std::optional<std::int64_t> stored = s.file.empty() ? std::nullopt : ReadReservation(s.file, present);
  std::error_code ec;
  const bool identified = !dir.empty() && std::filesystem::exists(dir / "device_id", ec);
  if (stored && *stored < kLimit) {
    start = *stored;
  } else if (stored) {
    engine::Log::Info("The installation's record numbers reached " + std::to_string(kLimit) +
                      ": it gets a new identifier and numbers from 0 again");
    engine::Device::RenewUniqueIdentifier();
  } else {
    if (present) {
      engine::Log::Warning("The record counter " + s.file.string() + " is unreadable; kept aside as " + kFileName +
                           ".corrupt");
      std::filesystem::remove_all(s.file.string() + ".corrupt", ec);
      std::filesystem::rename(s.file, s.file.string() + ".corrupt", ec);
    }
    const std::int32_t legacy = engine::PlayerPrefs::GetInt(PersistedData::records_sent, -1);
    if (legacy >= 0 && !present) {
      start = legacy;
    } else if (identified) {
      engine::Log::Warning("The installation's record counter is lost: it gets a new identifier, so that no "
                           "record number repeats under the old one");
      engine::Device::RenewUniqueIdentifier();
    }
  }
  s.next.store(start);
  s.reserved = start;
  s.exact = false;
  s.failing = false;
  // Nothing is numbered until a reservation is stored; when it cannot be
  // yet, the writer tries again as beacons come.
  Store(s, start + kBlock, engine::FileSync::KernelOnly);
}

std::optional<std::int64_t> RecordNumbers::Next() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  const std::int64_t next = s.next.load(std::memory_order_relaxed);
  const bool due = s.exact ? next >= s.reserved : next + kBlock / 2 >= s.reserved;
  if (due && (!s.failing || std::chrono::steady_clock::now() - s.lastFailure >= kRetryPeriod || s.file.empty())) {
    Store(s, s.exact ? next + 1 : next + kBlock, engine::FileSync::KernelOnly);
  }
  if (next >= s.reserved) return std::nullopt;
  s.next.store(next + 1, std::memory_order_relaxed);
  return next;
}

std::int64_t RecordNumbers::Peek() { return S().next.load(std::memory_order_relaxed); }

bool RecordNumbers::StoreExact() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.loaded) return true;
  s.exact = true;
  const std::int64_t next = s.next.load();
  return Store(s, next, engine::FileSync::Durable);
}

void RecordNumbers::ResetForTesting() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.loaded = false;
  s.exact = false;
  s.next.store(0);
  s.reserved = 0;
  s.file.clear();
  s.failing = false;
}

}  // namespace zembra
