#pragma once
// Text assets: files of the game's assets folder, the first of
// <exe dir>/assets and <exe dir>/../assets (the build folder),
// <exe dir>/../share/<folder> (an install into any prefix; the folder name of
// the application's identity, "brimple"), and $<prefix>SOURCE_DIR/assets
// (BRIMPLE_SOURCE_DIR for Brimple: the test programs set it). Nothing of the
// machine the program was built on is ever searched.
#include <filesystem>
#include <optional>
#include <string>

namespace zembra::engine {

class TextAssets {
 public:
  // The asset's text; nullopt when no such asset exists. `name` is a path
  // relative to assets/ ("defaultConfig.json"); names that try to leave the
  // assets folder ("..", absolute paths) are refused (nullopt).
  static std::optional<std::string> Load(const std::string& name);
  // The assets folder in use; empty when none was found.
  static std::filesystem::path Folder();
  // The folders searched, in order, as one line for messages.
  static std::string SearchedFolders();
  // Overrides the search (tests).
  static void SetFolder(std::filesystem::path folder);
};

}  // namespace zembra::engine
