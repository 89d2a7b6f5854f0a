#include "zembralib/core/RecordNumbers.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/core/PersistedData.h"

namespace zembra {

namespace {

struct State {
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> loaded{false};
  std::mutex fileMutex;        // the reservation file and `reserved`
  std::int32_t reserved = 0;   // stored: no number at or above it was handed out
  std::filesystem::path file;  // empty: no data folder, nothing stored
};

State& S() {
  static State* state = new State();  // pool threads may still record while the process exits
  return *state;
}

std::optional<std::int32_t> ReadReservation(const std::filesystem::path& file, bool& present) {
  std::error_code ec;
  present = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
  if (!present) return std::nullopt;
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Under fileMutex. Written through a rename, so the file always holds one
// whole number. Reservations only reach the kernel (a kill is covered; an
// fsync at start would delay the first frame, and hundreds a second in a
// burst would stall the writer); the exact number at a clean quit is made
// durable.
bool Store(State& s, std::int32_t value, engine::FileSync sync) {
  if (s.file.empty()) {
    s.reserved = value;
    return true;
  }
  try {
    engine::WriteFileAtomically(s.file, std::to_string(value) + "\n", sync);
  } catch (const std::exception&) {
    return false;
  }
  s.reserved = value;
  return true;
}

}  // namespace

void RecordNumbers::Load() {
  State& s = S();
  if (s.loaded.exchange(true)) return;
  std::lock_guard lock(s.fileMutex);
  const std::filesystem::path dir = engine::Application::persistentDataPath();
  s.file = dir.empty() ? std::filesystem::path() : dir / kFileName;
  std::int32_t start = 0;
  bool present = false;
  const std::optional<std::int32_t> stored = s.file.empty() ? std::nullopt : ReadReservation(s.file, present);
  if (stored) {
    start = *stored;
  } else {
    if (present) {
      engine::Log::Warning("The record counter " + s.file.string() + " is unreadable; kept aside as " + kFileName +
                           ".corrupt");
      std::error_code ec;
      std::filesystem::rename(s.file, s.file.string() + ".corrupt", ec);
    }
    const std::int32_t legacy = engine::PlayerPrefs::GetInt(PersistedData::records_sent, -1);
    std::error_code ec;
    const bool identified = !dir.empty() && std::filesystem::exists(dir / "device_id", ec);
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
  if (!Store(s, start + kBlock, engine::FileSync::KernelOnly)) {
    engine::Log::Warning("The record counter cannot be stored in " + s.file.string() +
                         ": record numbers may repeat after a restart");
    s.file.clear();
    s.reserved = start + kBlock;
  }
}

std::int32_t RecordNumbers::Next() { return S().next.fetch_add(1, std::memory_order_relaxed); }

std::int32_t RecordNumbers::Peek() { return S().next.load(std::memory_order_relaxed); }

void RecordNumbers::Reserve(std::int32_t highest) {
  State& s = S();
  std::lock_guard lock(s.fileMutex);
  if (highest + 1 + kBlock / 2 <= s.reserved) return;
  Store(s, highest + 1 + kBlock, engine::FileSync::KernelOnly);
}

void RecordNumbers::StoreExact() {
  State& s = S();
  std::lock_guard lock(s.fileMutex);
  if (!s.loaded.load()) return;
  Store(s, s.next.load(), engine::FileSync::Durable);
}

void RecordNumbers::ResetForTesting() {
  State& s = S();
  std::lock_guard lock(s.fileMutex);
  s.loaded.store(false);
  s.next.store(0);
  s.reserved = 0;
  s.file.clear();
}

}  // namespace zembra
