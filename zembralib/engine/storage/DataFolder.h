#pragma once
// The persistent data folder: --data-dir, else $<prefix>DATA_DIR, else
// $XDG_DATA_HOME/<folder>, else ~/.local/share/<folder>, with the prefix and
// the folder name of the application's identity (engine::Application:
// BRIMPLE_DATA_DIR and "brimple" for the game).
#include <cstddef>
#include <filesystem>
#include <optional>

namespace zembra::engine {

class DataFolder {
 public:
  // Resolves the folder from the option and the environment, creates it and
  // makes it Application::persistentDataPath(). Throws engine::Error with a
  // clear message when it cannot be created.
  static std::filesystem::path Setup(const std::optional<std::filesystem::path>& commandLine = std::nullopt);
  // Removes the temporary files that the program's own writers leave behind
  // when killed mid-write ("<name>.tmp<pid>[.<n>]") whose process no longer
  // runs; returns how many. Setup does this at every start.
  static std::size_t RemoveStaleTemporaries(const std::filesystem::path& dir);
  // The folder the rules above give, without creating it.
  static std::filesystem::path Resolve(const std::optional<std::filesystem::path>& commandLine = std::nullopt);
  // Whether the folder goes when this run ends (an unattended demo's), so
  // nothing left in it waits for a next start. Setup clears it; the program
  // that made such a folder marks it after Setup.
  static void MarkThrowaway(bool throwaway = true);
  static bool IsThrowaway();
};

}  // namespace zembra::engine
