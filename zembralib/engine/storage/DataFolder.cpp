/*
 * Chooses the folder for persistent data, creates it, hands it to Application and clears out
 * temporaries whose writers have died. Setup drives the chain: Resolve gives a path, which is made
 * absolute and created, and only a usable folder is registered and then cleaned.
 * RemoveStaleTemporaries relies on two helpers, one reading the writer's process id out of a file
 * name and one asking the system whether that process still runs. The throwaway mark is separate
 * process-wide state that Setup resets first.
 */
#include "zembralib/engine/storage/DataFolder.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

namespace {
// An empty variable counts as unset. Otherwise an empty XDG_DATA_HOME would yield the bare folder
// name, a path relative to the current directory, instead of falling through to HOME.
const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
// The process id in a temporary file's name as the program's own writers give
// it: "<name>.tmp<pid>" or "<name>.tmp<pid>.<n>". None for any other name.
std::optional<long> TemporaryWriter(const std::string& name) {
  // The last ".tmp" decides, so "a.tmp.tmp12" gives 12. A match at position 0 has no file name
  // before it and is refused.
  const auto at = name.rfind(".tmp");
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::size_t i = at + 4;
  const std::size_t pidStart = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  // Nine digits at most keep std::stol from throwing: 999999999 still fits a 32-bit long.
  if (i == pidStart || i - pidStart > 9) return std::nullopt;
  const long pid = std::stol(name.substr(pidStart, i - pidStart));
  if (i < name.size()) {
    // "prefs.json.tmp12.3" passes with 12, while "prefs.json.tmp12." and "prefs.json.tmp12x" are
    // left alone.
    if (name[i] != '.' || i + 1 == name.size()) return std::nullopt;
    for (std::size_t j = i + 1; j < name.size(); ++j) {
      if (!std::isdigit(static_cast<unsigned char>(name[j]))) return std::nullopt;
    }
  }
  return pid;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else. Zero is excluded first because kill would take it as the caller's own
// process group.
bool ProcessIsAlive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

std::size_t DataFolder::RemoveStaleTemporaries(const std::filesystem::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  // The error_code forms end the walk on a folder that cannot be read, keeping the count so far,
  // so a failed listing does not stop Setup.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto pid = TemporaryWriter(it->path().filename().string());
    // A writer that still runs may be about to rename its temporary.
    if (!pid || *pid == ::getpid() || ProcessIsAlive(*pid)) continue;
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

std::filesystem::path DataFolder::Resolve(const std::optional<std::filesystem::path>& commandLine) {
  if (commandLine && !commandLine->empty()) return *commandLine;
  if (const char* dir = NonEmptyEnv(Application::EnvironmentName("DATA_DIR").c_str())) return dir;
  const std::string folder = Application::FolderName();
  if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME")) return std::filesystem::path(xdg) / folder;
  if (const char* home = NonEmptyEnv("HOME")) return std::filesystem::path(home) / ".local/share" / folder;
  // Last resort when no variable is set: a hidden folder in the current directory, such as
  // ".brimple".
  return std::filesystem::current_path() / ("." + folder);
}

namespace {
std::atomic<bool> g_throwaway{false};
}  // namespace

void DataFolder::MarkThrowaway(bool throwaway) { g_throwaway = throwaway; }

bool DataFolder::IsThrowaway() { return g_throwaway; }

std::filesystem::path DataFolder::Setup(const std::optional<std::filesystem::path>& commandLine) {
  g_throwaway = false;
  // Made absolute so that a later change of the working directory cannot move the data folder.
  const auto dir = std::filesystem::absolute(Resolve(commandLine));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Checked before SetPersistentDataPath, so a failed Setup leaves the application's earlier path
  // in place.
  if (ec || !std::filesystem::is_directory(dir))
    throw Error("cannot use data folder " + dir.string() + ": " + (ec ? ec.message() : "not a folder"));
  Application::SetPersistentDataPath(dir);
  // What a write cut short by a kill or a power cut left behind.
  if (const std::size_t removed = RemoveStaleTemporaries(dir); removed > 0) {
    Log::Info("Removed " + std::to_string(removed) + " stale temporary file(s) from the data folder " + dir.string());
  }
  return dir;
}

}  // namespace zembra::engine
