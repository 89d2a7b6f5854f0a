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

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& why, int code) {
  throw FileWriteError("Cannot write " + path.string() + ": " + why, code);
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content, FileSync sync) {
  static std::atomic<unsigned> counter{0};
  // Unique per process and call, so concurrent writers never share a temporary.
  const auto tmp = path.string() + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path, Reason(), errno);

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      Fail(path, std::strerror(code), code);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Data must be on disk before the rename makes it the file's content.
  const bool synced = sync == FileSync::KernelOnly || ::fsync(fd) == 0;
  int code = synced ? 0 : errno;
  if (::close(fd) != 0 && synced) code = errno;
  if (code != 0) {
    ::unlink(tmp.c_str());
    Fail(path, std::strerror(code), code);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    code = errno;
    ::unlink(tmp.c_str());
    Fail(path, std::strerror(code), code);
  }
  // The rename itself is durable once the folder is synced.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace zembra::engine
