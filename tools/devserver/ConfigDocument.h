#pragma once
// The settings document the configuration endpoint serves: read from a file,
// checked with the library's own reader, and read again whenever the file
// changes. A changed file that is not a valid settings document is refused
// with one error line, and the last good document stays in service.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace devserver {

// Settings documents are small; anything larger is refused unread.
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

class ConfigDocument {
 public:
  struct Served {
    std::shared_ptr<const std::string> text;
    std::string version;
  };

  // Reads the file. Throws std::runtime_error with a one-line reason when it
  // cannot be read or is not a valid settings document.
  explicit ConfigDocument(std::filesystem::path path);

  // The document to serve now: the file's content when it changed and is
  // valid, else the last good one. Safe from many threads.
  Served Current();

  const std::filesystem::path& path() const { return path_; }

 private:
  // Identifies a version of the file without reading it.
  struct Stamp {
    std::int64_t mtimeNs = -1;
    std::int64_t size = -1;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::filesystem::path& path);
  // Reads and checks the file; throws with the reason it is refused.
  Served Load() const;

  std::filesystem::path path_;
  std::mutex mutex_;
  Stamp stamp_;
  Served served_;
};

}  // namespace devserver
