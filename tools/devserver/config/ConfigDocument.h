#pragma once
// The settings document the configuration endpoint serves: read from a file,
// checked with the library's own reader, and read again whenever the file
// changes. A changed file that is not a valid settings document is refused
// with one error line, and the last good document stays in service.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zembralib/remoteconfig/ConfigSettings.h"

namespace devserver {

// Settings documents are small; anything larger is refused unread.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

class ConfigDocument {
 public:
  struct Served {
    std::shared_ptr<const std::string> text;
    std::string version;
    std::shared_ptr<const zembra::ConfigSettings> settings;  // the text as the library reads it
  };

  // Reads the file. Throws std::runtime_error with a one-line reason when it
  // cannot be read or is not a valid settings document.
  explicit ConfigDocument(std::filesystem::path path);

  // The document to serve now: the file's content when it changed and is
  // valid, else the last good one. Safe from many threads.
  Served Current();

  const std::filesystem::path& path() const { return path_; }

  // Called with the document served now, at once, and with each new valid
  // document Current() loads (outside the document's lock): the readout
  // keeps every served version's weights this way.
  using LoadedHook = std::function<void(const Served&)>;
  void SetLoadedHook(LoadedHook hook);

 private:
  // Identifies a version of the file without reading it.
  struct Stamp {
    std::int64_t mtimeNs = -1;
    std::int64_t size = -1;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::filesystem::path& path);
  // Reads the file (at most the size limit).
  std::string ReadText() const;
  // Checks a text; throws with the reason it is refused.
  Served Check(std::string text) const;

  std::filesystem::path path_;
  std::mutex mutex_;
  Stamp stamp_;
  // The file's text when it was last read, valid or not.
  std::string seenText_;
  // File times advance in clock ticks, so a file changed twice within one
  // tick keeps its time (and maybe its size). While the last change is that
  // recent, the content itself is compared.
  bool stampIsRecent_ = true;
  Served served_;
  LoadedHook loaded_;
};

}  // namespace devserver
