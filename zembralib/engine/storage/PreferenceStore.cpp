#include "zembralib/engine/storage/PreferenceStore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/JsonString.h"
#include "zembralib/engine/core/JsonTextEnd.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"
#include "zembralib/engine/storage/Ballast.h"
#include "zembralib/engine/storage/BackgroundFileWriter.h"

namespace zembra::engine {

namespace {

// Moves an unreadable file out of the way so the player's next save does not
// destroy what may still be recovered by hand.
void KeepAside(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::rename(file, file.string() + ".corrupt", ec);
  if (ec) Log::Error("Could not keep " + file.string() + " aside: " + ec.message());
}

// The file is one flat object; anything nested deeper is refused before it is
// parsed, so no file can make the parser's value deep enough to exhaust the
// stack when it is copied or destroyed.
constexpr int kMaxDepth = 64;

// The deepest nesting of arrays and objects in `text`, outside strings,
// stopping early once past `limit`.
int NestingDepth(const std::string& text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

PreferenceStore::PreferenceStore(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;

  const std::uintmax_t size = std::filesystem::file_size(file_, ec);
  if (!ec && size > kMaxFileBytes) {
    Log::Error("Preferences file " + file_.string() + " is " + std::to_string(size) + " bytes, more than the " +
               std::to_string(kMaxFileBytes) + " it may have; kept aside as prefs.json.corrupt, starting with empty "
               "preferences");
    KeepAside(file_);
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    Log::Error("Could not read preferences from " + file_.string() + "; starting with empty preferences");
    KeepAside(file_);
    return;
  }
  try {
    const std::string content = text.str();
    if (NestingDepth(content, kMaxDepth) > kMaxDepth) {
      throw std::runtime_error("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    const auto doc = nlohmann::json::parse(content);
    CheckJsonTextEnds(content);
    if (!doc.is_object()) throw std::runtime_error("not a JSON object");
    std::map<std::string, Value> values;
    for (const auto& [key, value] : doc.items()) {
      if (value.is_number_unsigned()) {
        // Read as unsigned so that 2^63 and above cannot wrap into range.
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
          throw std::runtime_error("integer out of range for \"" + key + "\"");
        values[key] = static_cast<std::int32_t>(v);
      } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
          throw std::runtime_error("integer out of range for \"" + key + "\"");
        values[key] = static_cast<std::int32_t>(v);
      } else if (value.is_string()) {
        values[key] = value.get<std::string>();
      } else {
        throw std::runtime_error("value of \"" + key + "\" is neither an integer nor a string");
      }
    }
    values_ = std::move(values);
  } catch (const std::exception& e) {
    Log::Error("Preferences file " + file_.string() + " is corrupt (" + e.what() +
               "); kept aside as prefs.json.corrupt, starting with empty preferences");
    KeepAside(file_);
  }
}

std::int32_t PreferenceStore::GetInt(const std::string& key, std::int32_t defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  if (const auto* v = std::get_if<std::int32_t>(&it->second)) return *v;
  return defaultValue;
}

void PreferenceStore::SetInt(const std::string& key, std::int32_t value) {
  auto it = values_.find(key);
  if (it != values_.end() && it->second == Value(value)) return;
  values_[key] = value;
  dirty_ = true;
}

std::string PreferenceStore::GetString(const std::string& key, const std::string& defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  if (const auto* v = std::get_if<std::string>(&it->second)) return *v;
  return defaultValue;
}

void PreferenceStore::SetString(const std::string& key, const std::string& value) {
  auto it = values_.find(key);
  if (it != values_.end() && it->second == Value(value)) return;
  values_[key] = value;
  dirty_ = true;
}

bool PreferenceStore::HasKey(const std::string& key) const { return values_.count(key) > 0; }

void PreferenceStore::DeleteKey(const std::string& key) {
  if (values_.erase(key) > 0) dirty_ = true;
}

void PreferenceStore::DeleteAll() {
  if (values_.empty()) return;
  values_.clear();
  dirty_ = true;
}

// One thread that writes the texts it is given to the store's file, newest
// first-come: a text waiting to be written is replaced by a newer one.
PreferenceStore::~PreferenceStore() {
  // Whatever changed since the last write is not lost with the store.
  Save();
  writer_.reset();
}

std::string PreferenceStore::Serialize() const {
  // Written by hand rather than through a JSON document: the store is already
  // a sorted map, and building a second copy of it doubled the cost of a save.
  std::string text;
  text.reserve(values_.size() * 32 + 2);
  text += '{';
  bool first = true;
  for (const auto& [key, value] : values_) {
    if (!first) text += ',';
    first = false;
    AppendJsonString(text, key);
    text += ':';
    if (const auto* i = std::get_if<std::int32_t>(&value)) {
      text += std::to_string(*i);
    } else {
      AppendJsonString(text, std::get<std::string>(value));
    }
  }
  text += '}';
  return text;
}

void PreferenceStore::Save() {
  // A background write still under way must not land after this one, nor
  // one waiting to be tried again.
  WaitForBackgroundWrites();
  const bool retrying = writer_ && writer_->Failing();
  if (writer_) writer_->DropPending();
  if ((!dirty_ && !retrying) || file_.empty()) return;
  try {
    Ballast::WriteSmallFile(file_, Serialize());
    dirty_ = false;
    saveFailure_.clear();
  } catch (const std::exception& e) {
    dirty_ = true;
    // Once a kind of failure: the quit and the destructor both save.
    if (saveFailure_ != e.what()) Log::Error(std::string("Could not save preferences: ") + e.what());
    saveFailure_ = e.what();
  }
}

void PreferenceStore::SaveInBackground() {
  // A failed write is tried again by the writer with the newest text.
  if (!dirty_ || file_.empty()) return;
  if (!writer_) writer_ = std::make_unique<BackgroundFileWriter>(file_, "preferences", true);
  writer_->Submit(Serialize());
  dirty_ = false;
}

void PreferenceStore::WaitForBackgroundWrites() {
  if (writer_) writer_->WaitIdle();
}

PreferenceStore& PlayerPrefs::Store() {
  auto& engine = Engine::Current();
  if (auto* store = engine.GetSystem<PreferenceStore>()) return *store;
  const auto& dir = Application::persistentDataPath();
  return engine.GetOrAddSystem<PreferenceStore>(dir.empty() ? std::filesystem::path() : dir / "prefs.json");
}

}  // namespace zembra::engine
