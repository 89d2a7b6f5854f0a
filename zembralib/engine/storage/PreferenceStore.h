#pragma once
// The preference store: small named values that survive restarts. Each key
// holds a 32-bit integer or a string. Kept in memory, persisted as one JSON
// object (`prefs.json` in the data folder), written atomically at the end of
// any frame that changed it and at quit. Main thread only.
// The end-of-frame write happens on a writer thread of the store's own: an
// atomic write waits for the disk (fsync), often for longer than a frame, and
// a frame must not. The text is taken on the main thread, so the file always
// holds one whole state of the store; writes keep their order, and when
// several are waiting only the newest is written. Save, Quit and the
// destructor write on the calling thread, after any background write.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/storage/BackgroundFileWriter.h"

namespace zembra::engine {

class PreferenceStore : public EngineSystem {
 public:
  // Loads `file` if it exists. A corrupt or unreadable file is logged as an
  // error, moved aside to `<file>.corrupt`, and the store starts empty.
  explicit PreferenceStore(std::filesystem::path file);
  // The store holds small values; a larger file is not one of ours.
  static constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;
  ~PreferenceStore() override;
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // Absent keys (or a slot of the other kind) give the caller's default.
  std::int32_t GetInt(const std::string& key, std::int32_t defaultValue = 0) const;
  void SetInt(const std::string& key, std::int32_t value);
  std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();

  // Writes the file now if anything changed since the last write.
  // Failures are logged, and the store stays dirty so a later save retries.
  void Save();
  // Hands the changes to the writer thread (what the end of a frame does).
  // A write that failed there is logged and retried at the next call.
  void SaveInBackground();
  // Waits until the writer thread has written what it was given.
  void WaitForBackgroundWrites();
  bool dirty() const { return dirty_; }
  const std::filesystem::path& file() const { return file_; }

  void EndFrame() override { SaveInBackground(); }
  void Quit() override { Save(); }

 private:
  using Value = std::variant<std::int32_t, std::string>;
  std::filesystem::path file_;
  std::string Serialize() const;
  std::map<std::string, Value> values_;
  bool dirty_ = false;
  std::string saveFailure_;  // the last failure of Save(), logged once
  std::unique_ptr<BackgroundFileWriter> writer_;
};

// The current engine's preference store, created on first use over
// `prefs.json` in Application::persistentDataPath().
class PlayerPrefs {
 public:
  static PreferenceStore& Store();
  static std::int32_t GetInt(const std::string& key, std::int32_t defaultValue = 0) {
    return Store().GetInt(key, defaultValue);
  }
  static void SetInt(const std::string& key, std::int32_t value) { Store().SetInt(key, value); }
  static std::string GetString(const std::string& key, const std::string& defaultValue = "") {
    return Store().GetString(key, defaultValue);
  }
  static void SetString(const std::string& key, const std::string& value) { Store().SetString(key, value); }
  static bool HasKey(const std::string& key) { return Store().HasKey(key); }
  static void DeleteKey(const std::string& key) { Store().DeleteKey(key); }
  static void Save() { Store().Save(); }
};

}  // namespace zembra::engine
