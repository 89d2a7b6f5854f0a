#pragma once
// The settings documents of every game the backend serves, by app name: the
// document of app NAME answers GET /NAME/config.json. Apps come from files
// named on the command line (--app NAME=FILE, --config FILE for brimple) and
// from folders of documents (--config-dir DIR, whose NAME.json is app NAME,
// looked up when the app is first asked for, so a document dropped into the
// folder is served without a restart). A named file wins over a folder's.
//
// Every document is loaded in one place (Load), whatever its source.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/devserver/config/ConfigDocument.h"

namespace devserver {

class ConfigCatalog {
 public:
  // Called once for each document loaded, with its app and the document.
  using LoadHook = std::function<void(const std::string& app, ConfigDocument& document)>;

  // The catalog of one app's document (tests and tools).
  static std::shared_ptr<ConfigCatalog> OneApp(const std::string& app, const std::filesystem::path& file);

  // An app name is a path segment: 1 to 64 of a-z, A-Z, 0-9, '-', '_', '.',
  // not starting with '.'.
  static bool IsAppName(const std::string& name);

  // Serves `file` as app `name`. Throws std::runtime_error (a bad name, or a
  // file that is not a valid settings document).
  void AddApp(const std::string& name, const std::filesystem::path& file);
  // Serves each NAME.json of `folder` as app NAME. Throws std::runtime_error
  // when the folder does not exist.
  void AddFolder(const std::filesystem::path& folder);
  void OnLoad(LoadHook hook);
  // One more hook, beside OnLoad's, told of each document loaded from now
  // on and at once of those loaded before (the readout's, which keeps
  // every served version's weights); null takes it away.
  void OnLoadAlso(LoadHook hook);

  // The document of `app`, or null when no source has one (or its file is
  // not a valid settings document, which is logged once per change).
  std::shared_ptr<ConfigDocument> Find(const std::string& app);
  // Every document loaded so far's settings in one, the first app's setting
  // where two apps name the same property (the experiment readout's).
  zembra::ConfigSettings MergedSettings();
  // The apps with a document loaded so far and those the folders offer now,
  // sorted.
  std::vector<std::string> Apps();
  // A one-line description for the start-up log.
  std::string Describe() const;

 private:
  std::shared_ptr<ConfigDocument> Load(const std::string& app, const std::filesystem::path& file);
  std::optional<std::filesystem::path> FolderFile(const std::string& app) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ConfigDocument>> named_;   // --app, --config
  std::map<std::string, std::shared_ptr<ConfigDocument>> fromFolders_;
  // Folder files refused, by app, with their time then: asked again only once changed.
  std::map<std::string, std::pair<std::filesystem::path, std::filesystem::file_time_type>> refused_;
  std::vector<std::filesystem::path> folders_;
  LoadHook onLoad_;
  LoadHook onLoadAlso_;
};

}  // namespace devserver
