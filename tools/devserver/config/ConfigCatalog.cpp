/*
 * Maps app names to loaded settings documents, from files added by name and from folders searched
 * on demand. Find tries the named documents, then folder documents already loaded, then the
 * folders themselves, and remembers files that failed to load. Documents are read and hooks run
 * with mutex_ released, while the maps, folder list and hooks are accessed under it.
 * MergedSettings, Apps and Describe give views across the sources.
 */
#include "tools/devserver/config/ConfigCatalog.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

std::shared_ptr<ConfigCatalog> ConfigCatalog::OneApp(const std::string& app, const std::filesystem::path& file) {
  auto catalog = std::make_shared<ConfigCatalog>();
  catalog->AddApp(app, file);
  return catalog;
}

bool ConfigCatalog::IsAppName(const std::string& name) {
  // Barring a leading dot rules out "." and ".." as well as hidden files; with no slash allowed
  // either, a name cannot lead out of its folder.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

void ConfigCatalog::AddApp(const std::string& name, const std::filesystem::path& file) {
  if (!IsAppName(name)) {
    throw std::runtime_error("'" + name + "' is not an app name (letters, digits, '-', '_', '.'; at most 64)");
  }
  // Loaded before the lock is taken, because Load locks mutex_ itself and a std::mutex cannot be
  // locked twice by one thread. If loading throws, a document already held under this name stays;
  // otherwise it is replaced.
  auto document = Load(name, file);
  std::lock_guard lock(mutex_);
  named_[name] = std::move(document);
}

void ConfigCatalog::AddFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw std::runtime_error("the settings folder " + folder.string() + " does not exist");
  }
  std::lock_guard lock(mutex_);
  folders_.push_back(folder);
}

// Documents loaded earlier are not replayed to this hook, so it must be set before the first
// AddApp to see them all.
void ConfigCatalog::OnLoad(LoadHook hook) {
  std::lock_guard lock(mutex_);
  onLoad_ = std::move(hook);
}

void ConfigCatalog::OnLoadAlso(LoadHook hook) {
  std::vector<std::pair<std::string, std::shared_ptr<ConfigDocument>>> loaded;
  {
    // The list is copied under the lock and the hook called after it, so a hook may call back into
    // the catalog without deadlock. The shared pointers keep the documents alive meanwhile.
    std::lock_guard lock(mutex_);
    onLoadAlso_ = hook;
    for (const auto& entry : named_) loaded.push_back(entry);
    for (const auto& entry : fromFolders_) loaded.push_back(entry);
  }
  if (hook) {
    for (const auto& [app, document] : loaded) hook(app, *document);
  }
}

std::shared_ptr<ConfigDocument> ConfigCatalog::Load(const std::string& app, const std::filesystem::path& file) {
  auto document = std::make_shared<ConfigDocument>(file);
  LoadHook hook, also;
  {
    // Callers must not hold mutex_ here. The hooks are copied so that they can run unlocked even
    // if another thread replaces them.
    std::lock_guard lock(mutex_);
    hook = onLoad_;
    also = onLoadAlso_;
  }
  if (hook) hook(app, *document);
  if (also) also(app, *document);
  return document;
}

// Reads folders_ without locking, so the caller must hold mutex_. The folder added first wins when
// several have the file.
std::optional<std::filesystem::path> ConfigCatalog::FolderFile(const std::string& app) const {
  for (const auto& folder : folders_) {
    const auto file = folder / (app + ".json");
    std::error_code ec;
    // With the error code, a file that cannot be examined is passed over instead of throwing.
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::shared_ptr<ConfigDocument> ConfigCatalog::Find(const std::string& app) {
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = named_.find(app); it != named_.end()) return it->second;
    // Only a name that is a path segment may become a file name.
    if (!IsAppName(app)) return nullptr;
    // A folder document once loaded is returned from here without looking at the folder again.
    if (const auto it = fromFolders_.find(app); it != fromFolders_.end()) return it->second;
    file = FolderFile(app);
    if (!file) return nullptr;
    std::error_code ec;
    // The refusal holds only for the same path and modification time: an edited file, or one now
    // found in another folder, is tried again.
    if (const auto it = refused_.find(app);
        it != refused_.end() && it->second == std::pair(*file, std::filesystem::last_write_time(*file, ec))) {
      return nullptr;
    }
  }
  try {
    auto document = Load(app, *file);
    std::lock_guard lock(mutex_);
    // Two first requests at once: the first one stored is kept.
    return fromFolders_.emplace(app, std::move(document)).first->second;
  } catch (const std::exception& e) {
    // An exception thrown by a load hook ends up here too and refuses the file just like an
    // invalid document.
    engine::Log::Error("not serving app " + app + ": " + e.what());
    std::lock_guard lock(mutex_);
    std::error_code ec;
    refused_[app] = {*file, std::filesystem::last_write_time(*file, ec)};
    return nullptr;
  }
}

zembra::ConfigSettings ConfigCatalog::MergedSettings() {
  std::vector<std::shared_ptr<ConfigDocument>> documents;
  {
    std::lock_guard lock(mutex_);
    // Named documents go first, each group in name order, so their settings win over those from
    // folders in the merge below.
    for (const auto& [name, document] : named_) documents.push_back(document);
    for (const auto& [name, document] : fromFolders_) documents.push_back(document);
  }
  zembra::ConfigSettings merged;
  for (const auto& document : documents) {
    const auto settings = document->Current().settings;
    if (!settings) continue;
    for (const auto& [prop, setting] : settings->propSettings) {
      // Set only when absent: if apps "a" and "b", both named, define the same property, the one
      // from "a" stays.
      if (merged.propSettings.find(prop) == nullptr) merged.propSettings.set(prop, setting);
    }
  }
  return merged;
}

std::vector<std::string> ConfigCatalog::Apps() {
  std::set<std::string> apps;
  std::lock_guard lock(mutex_);
  for (const auto& [name, document] : named_) apps.insert(name);
  for (const auto& [name, document] : fromFolders_) apps.insert(name);
  for (const auto& folder : folders_) {
    std::error_code ec;
    // A folder that can no longer be opened yields an empty listing here, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const auto path = entry.path();
      // Only the file name is checked, so a file whose content would be refused is still listed.
      // "a.b.json" gives app "a.b", while a file called just ".json" has no extension and is
      // skipped.
      if (path.extension() == ".json" && IsAppName(path.stem().string())) apps.insert(path.stem().string());
    }
  }
  return {apps.begin(), apps.end()};
}

std::string ConfigCatalog::Describe() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& [name, document] : named_) {
    text += (text.empty() ? "" : ", ") + ("/" + name + "/config.json from " + document->path().string());
  }
  // "<app>" is printed literally as a placeholder: one entry stands for a whole folder, and its
  // loaded apps are not listed.
  for (const auto& folder : folders_) text += (text.empty() ? "" : ", ") + ("/<app>/config.json from " + (folder / "<app>.json").string());
  return text.empty() ? "no settings documents" : text;
}

}  // namespace devserver
