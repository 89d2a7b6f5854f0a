#include "zembralib/core/Consent.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/StorageUtils.h"
#include "zembralib/core/ZembraPrefs.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/telemetry/BeaconSender.h"

namespace zembra {

namespace {

constexpr const char* kFileName = "consent";
constexpr std::string_view kGranted = "granted";
constexpr std::string_view kWithdrawn = "withdrawn";

// The choice as last read or made, for the data folder it was read in (a
// game, or a test, may move its data folder), packed for the check every
// beacon makes: the folder's generation (Application), then a bit for
// "granted". Generation 0 never occurs: 0 is "not read yet".
std::atomic<std::uint64_t> known{0};
std::mutex readMutex;

std::uint64_t Pack(std::uint64_t generation, bool granted) { return generation << 1 | (granted ? 1u : 0u); }

std::atomic<bool> grantedByDefault{true};

// The stored choice: none when there is no file, or it holds neither word
// (a damaged file leaves the game's default in effect).
std::optional<bool> ReadStoredChoice(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::ifstream in(folder / kFileName);
  std::string word;
  if (!in || !std::getline(in, word)) return std::nullopt;
  if (word == kGranted) return true;
  if (word == kWithdrawn) return false;
  return std::nullopt;
}

void StoreChoice(const std::filesystem::path& folder, bool granted) {
  if (folder.empty()) return;
  try {
    std::filesystem::create_directories(folder);
    engine::WriteFileAtomically(folder / kFileName, std::string(granted ? kGranted : kWithdrawn) + "\n");
  } catch (const std::exception& e) {
    // The choice holds for this run; the next one asks the default again.
    engine::Log::Warning(std::string("The player's consent could not be stored: ") + e.what());
  }
}

// The library's files in the data folder, besides the outbox: the device's
// identifier (and the one set aside when the counters were renewed), the
// record counter, the loss counts, with the copies kept aside when damaged,
// and the ballast that reserves room for them.
bool IsLibraryFile(const std::string& name) {
  for (const char* prefix : {"device_id", "record_num", "telemetry_lost", "ballast"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void RemoveLibraryFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder / "outbox", ec);
  if (ec) engine::Log::Warning("The telemetry outbox could not be deleted: " + ec.message());
  for (const char* object : {RemoteConfigBase::StickyConfigValuesStorageName, RemoteConfigBase::CachedConfigSettingsStorageName}) {
    std::filesystem::remove(StorageUtils::GetFilename(object), ec);
  }
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsLibraryFile(it->path().filename().string())) continue;
    std::error_code removeError;
    std::filesystem::remove_all(it->path(), removeError);
    if (removeError) engine::Log::Warning("Could not delete " + it->path().string() + ": " + removeError.message());
  }
}

// The library's keys in the preference store; the game's own stay.
void RemoveLibraryPreferences() {
  for (const std::string& key : {std::string(PersistedData::runs_seen), std::string(PersistedData::sessions_seen),
                                std::string(PersistedData::records_sent),
                                std::string(ZembraPrefs::LONG_PREFIX) + PersistedData::first_run_unix_time_ms,
                                std::string(PersistedData::earliest_version), std::string(PersistedData::country_code)}) {
    engine::PlayerPrefs::DeleteKey(key);
  }
  engine::PlayerPrefs::Save();
}

}  // namespace

bool ConsentGranted() {
  const std::uint64_t generation = engine::Application::persistentDataPathGeneration();
  if (const std::uint64_t packed = known.load(std::memory_order_acquire); packed >> 1 == generation) {
    return (packed & 1u) != 0;
  }
  std::lock_guard lock(readMutex);
  const bool granted =
      ReadStoredChoice(engine::Application::persistentDataPath()).value_or(grantedByDefault.load());
  known.store(Pack(generation, granted), std::memory_order_release);
  return granted;
}

void SetConsentDefault(bool granted) {
  std::lock_guard lock(readMutex);
  grantedByDefault.store(granted);
  known.store(0, std::memory_order_release);
}

void SetConsent(bool granted) {
  const bool was = ConsentGranted();
  const std::filesystem::path folder = engine::Application::persistentDataPath();
  {
    std::lock_guard lock(readMutex);
    known.store(Pack(engine::Application::persistentDataPathGeneration(), granted), std::memory_order_release);
  }
  StoreChoice(folder, granted);
  if (!granted) {
    DeleteLocalData();
    return;
  }
  // A grant after a refusal: the run starts counting now, as a new
  // installation (the identifier is made with the first beacon).
  if (!was && ZembralibInfra::Instance() != nullptr && engine::Engine::HasCurrent()) PersistedData::MarkRunStart();
}

void DeleteLocalData() {
  // The sender first: its threads are stopped and what it holds is dropped,
  // so nothing is written behind the files' removal.
  BeaconSender::DiscardQueued();
  const std::filesystem::path folder = engine::Application::persistentDataPath();
  if (!folder.empty()) RemoveLibraryFiles(folder);
  engine::Device::ForgetUniqueIdentifier();
  if (engine::Engine::HasCurrent()) RemoveLibraryPreferences();
  PersistedData::Forget();
  if (ConsentGranted() && ZembralibInfra::Instance() != nullptr && engine::Engine::HasCurrent()) {
    PersistedData::MarkRunStart();
  }
  engine::Log::Info("The library's data on this device was deleted");
}

}  // namespace zembra
