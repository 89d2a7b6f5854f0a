#pragma once
// Text assets: files under `assets/`, found next to the executable
// (<exe dir>/assets, <exe dir>/../assets) or in the source tree
// (BRIMPLE_SOURCE_DIR from the environment, then the build's source dir).
#include <filesystem>
#include <optional>
#include <string>

namespace engine {

class TextAssets {
 public:
  // The asset's text; nullopt when no such asset exists. `name` is a path
  // relative to assets/ ("defaultConfig.json"); names that try to leave the
  // assets folder ("..", absolute paths) are refused (nullopt).
  static std::optional<std::string> Load(const std::string& name);
  // The assets folder in use; empty when none was found.
  static std::filesystem::path Folder();
  // Overrides the search (tests).
  static void SetFolder(std::filesystem::path folder);
};

}  // namespace engine
