/*
 * Chooses the data folder, creates it if needed and registers it with Application only after
 * confirming it is a directory, so a failure throws before the path is set.
 */
#include "engine/storage/DataFolder.h"

#include <cstdlib>

#include "engine/core/Application.h"
#include "engine/core/Errors.h"

namespace engine {

namespace {
// Treats an empty variable as unset; otherwise an empty XDG_DATA_HOME would give the relative path
// "brimple" instead of falling through to HOME.
const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
}  // namespace

std::filesystem::path DataFolder::Resolve(const std::optional<std::filesystem::path>& commandLine) {
  if (commandLine && !commandLine->empty()) return *commandLine;
  if (const char* dir = NonEmptyEnv("BRIMPLE_DATA_DIR")) return dir;
  if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "brimple";
  if (const char* home = NonEmptyEnv("HOME")) return std::filesystem::path(home) / ".local/share/brimple";
  return std::filesystem::current_path() / ".brimple";
}

std::filesystem::path DataFolder::Setup(const std::optional<std::filesystem::path>& commandLine) {
  // Made absolute so that a later change of working directory cannot redirect it.
  const auto dir = std::filesystem::absolute(Resolve(commandLine));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw Error("cannot use data folder " + dir.string() + ": " + (ec ? ec.message() : "not a folder"));
  Application::SetPersistentDataPath(dir);
  return dir;
}

}  // namespace engine
