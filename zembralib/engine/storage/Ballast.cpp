#include "zembralib/engine/storage/Ballast.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace zembra::engine {

namespace {

constexpr std::chrono::seconds kRetryPeriod{5};

struct State {
  std::mutex mutex;
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> lastTry;
};

State& S() {
  static State* state = new State();  // writer threads may use it while the process exits
  return *state;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

bool Ballast::IsFull(int errorCode) { return errorCode == ENOSPC || errorCode == EDQUOT; }

void Ballast::Ensure(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) == kBytes && !ec) return;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const auto now = std::chrono::steady_clock::now();
    auto [it, fresh] = s.lastTry.try_emplace(folder, now);
    if (!fresh && now - it->second < kRetryPeriod) return;
    it->second = now;
  }
  if (!std::filesystem::is_directory(folder, ec)) return;
  try {
    // Written, not a sparse hole: the room must really be taken.
    WriteFileAtomically(file, std::string(kBytes, '\0'), FileSync::KernelOnly);
  } catch (const Error&) {
    // No room yet: tried again later.
  }
}

void Ballast::WriteSmallFile(const std::filesystem::path& path, std::string_view content, FileSync sync) {
  const std::filesystem::path folder = FolderOf(path);
  try {
    WriteFileAtomically(path, content, sync);
  } catch (const FileWriteError& e) {
    std::error_code ec;
    if (!IsFull(e.code) || !std::filesystem::remove(folder / kFileName, ec)) throw;
    WriteFileAtomically(path, content, sync);
    return;  // the ballast is made again by a later write, once there is room
  }
  Ensure(folder);
}

}  // namespace zembra::engine
