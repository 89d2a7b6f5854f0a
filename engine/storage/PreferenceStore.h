#pragma once
// The preference store: small named values that survive restarts. Each key
// holds a 32-bit integer or a string. Kept in memory, persisted as one JSON
// object (`prefs.json` in the data folder), written atomically at the end of
// any frame that changed it and at quit. Main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "engine/core/EngineSystem.h"

namespace engine {

class PreferenceStore : public EngineSystem {
 public:
  // Loads `file` if it exists. A corrupt or unreadable file is logged as an
  // error, moved aside to `<file>.corrupt`, and the store starts empty.
  explicit PreferenceStore(std::filesystem::path file);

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
  bool dirty() const { return dirty_; }
  const std::filesystem::path& file() const { return file_; }

  void EndFrame() override { Save(); }
  void Quit() override { Save(); }

 private:
  using Value = std::variant<std::int32_t, std::string>;
  std::filesystem::path file_;
  std::map<std::string, Value> values_;
  bool dirty_ = false;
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

}  // namespace engine
