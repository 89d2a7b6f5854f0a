#include "zembralib/engine/storage/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "zembralib/engine/core/Errors.h"

namespace zembra::engine {

namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content, FileSync sync) {
  static std::atomic<unsigned> counter{0};
  // Unique per process and call, so concurrent writers never share a temporary.
  const auto tmp = path.string() + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("Cannot write " + path.string() + ": " + Reason());

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = Reason();
      ::close(fd);
      ::unlink(tmp.c_str());
      throw Error("Cannot write " + path.string() + ": " + why);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Data must be on disk before the rename makes it the file's content.
  const bool synced = sync == FileSync::KernelOnly || ::fsync(fd) == 0;
  std::string why = synced ? "" : Reason();
  if (::close(fd) != 0 && synced) why = Reason();
  if (!why.empty()) {
    ::unlink(tmp.c_str());
    throw Error("Cannot write " + path.string() + ": " + why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    why = Reason();
    ::unlink(tmp.c_str());
    throw Error("Cannot write " + path.string() + ": " + why);
  }
  // The rename itself is durable once the folder is synced.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace zembra::engine
