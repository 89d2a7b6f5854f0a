/*
 * Fills a uniquely named sibling of the target, syncs it and renames it over the target, turning a
 * failed system call into an Error that carries the errno text.
 */
#include "engine/storage/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/core/Errors.h"

namespace engine {

namespace {

// Reads errno, so call it before another system call can overwrite the value.
std::string Reason() { return std::strerror(errno); }

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  // Unique per process and call, so concurrent writers never share a temporary.
  const auto tmp = path.string() + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("Cannot write " + path.string() + ": " + Reason());

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // A write may take fewer bytes than asked: with 10 left and n = 4, the next pass sends the
    // remaining 6.
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close and unlink may change errno.
      const std::string why = Reason();
      ::close(fd);
      ::unlink(tmp.c_str());
      throw Error("Cannot write " + path.string() + ": " + why);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Data must be on disk before the rename makes it the file's content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = Reason();
    ::unlink(tmp.c_str());
    throw Error("Cannot write " + path.string() + ": " + why);
  }
  // Rename cannot cross filesystems, which is why the temporary sits beside the target.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = Reason();
    ::unlink(tmp.c_str());
    throw Error("Cannot write " + path.string() + ": " + why);
  }
}

}  // namespace engine
