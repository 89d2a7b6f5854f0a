#pragma once
// The persistent data folder: --data-dir, else $BRIMPLE_DATA_DIR, else
// $XDG_DATA_HOME/brimple, else ~/.local/share/brimple.
#include <filesystem>
#include <optional>

namespace engine {

class DataFolder {
 public:
  // Resolves the folder from the option and the environment, creates it and
  // makes it Application::persistentDataPath(). Throws engine::Error with a
  // clear message when it cannot be created.
  static std::filesystem::path Setup(const std::optional<std::filesystem::path>& commandLine = std::nullopt);
  // The folder the rules above give, without creating it.
  static std::filesystem::path Resolve(const std::optional<std::filesystem::path>& commandLine = std::nullopt);
};

}  // namespace engine
