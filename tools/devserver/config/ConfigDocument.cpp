/*
 * Keeps one settings file in memory as a checked document and answers requests from it, reading
 * the file again only when its stamp or its recent age says it may have changed. Current() takes a
 * new stamp, passes the text through ReadText() and Check(), and replaces served_ only once
 * Check() has returned. The stamp, last text, document and hook are shared under mutex_; the
 * constructor fills them before other threads can call in, and lets a first failure out as an
 * exception.
 */
#include "tools/devserver/config/ConfigDocument.h"

#include <sys/stat.h>

#include <ctime>
#include <stdexcept>

#include "zembralib/engine/core/Log.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

// Changes closer together than this may share a file time.
constexpr std::int64_t kRecentNs = 2'000'000'000;

std::int64_t WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

ConfigDocument::ConfigDocument(std::filesystem::path path) : path_(std::move(path)) {
  // The stamp is taken before the text. A change landing between the two leaves an older stamp
  // behind, so the next Current() sees a difference and reads again.
  stamp_ = StampOf(path_);
  stampIsRecent_ = WallClockNs() - stamp_.mtimeNs < kRecentNs;
  seenText_ = ReadText();
  served_ = Check(seenText_);
  engine::Log::Info("serving the settings document " + path_.string() + ", version " + served_.version);
}

// A failed stat gives the default stamp, which equals itself and is never recent, so a file that
// stays missing is reported once and not on each request.
ConfigDocument::Stamp ConfigDocument::StampOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

std::string ConfigDocument::ReadText() const {
  const std::string name = path_.string();
  std::optional<std::string> text;
  try {
    text = zembra::ReadBoundedTextFile(path_, "The settings document " + name, kMaxConfigBytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot read the settings document: ") + e.what());
  }
  if (!text) throw std::runtime_error("cannot read the settings document " + name + ": there is no such file");
  return std::move(*text);
}

ConfigDocument::Served ConfigDocument::Check(std::string text) const {
  try {
    // The game's own reader decides what a settings document is (it also
    // bounds its nesting); the game refuses a fetched document whose
    // version it cannot compare, so that is checked too.
    const zembra::ConfigSettings settings = zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(text);
    if (!settings.version) throw std::runtime_error("it has no \"_version\"");
    zembra::RemoteConfigBase::CompareVersionStrings(settings.version, settings.version);
    std::string version = *settings.version;
    return {std::make_shared<const std::string>(std::move(text)), std::move(version),
            std::make_shared<const zembra::ConfigSettings>(settings)};
  } catch (const std::exception& e) {
    std::string reason = e.what();
    // Keeps the first line only, so the refusal stays one line in the log.
    if (const auto end = reason.find('\n'); end != std::string::npos) reason.resize(end);
    throw std::runtime_error("the settings document " + path_.string() + " is not valid: " + reason);
  }
}

void ConfigDocument::SetLoadedHook(LoadedHook hook) {
  Served now;
  {
    std::lock_guard lock(mutex_);
    loaded_ = hook;
    now = served_;
  }
  // Runs on a copy after the lock is released: mutex_ is not recursive, and a hook that called
  // Current() under it would deadlock.
  if (hook) hook(now);
}

ConfigDocument::Served ConfigDocument::Current() {
  std::unique_lock lock(mutex_);
  const Stamp now = StampOf(path_);
  if (now == stamp_ && !stampIsRecent_) return served_;
  const bool changedStamp = !(now == stamp_);
  stamp_ = now;
  stampIsRecent_ = WallClockNs() - now.mtimeNs < kRecentNs;
  try {
    std::string text = ReadText();
    if (!changedStamp && text == seenText_) return served_;
    // Stored before the check, so a refused text is not checked and logged again while its stamp
    // stays the same.
    seenText_ = text;
    served_ = Check(std::move(text));
    engine::Log::Info("reloaded the settings document " + path_.string() + ", version " + served_.version);
    if (loaded_) {
      const Served loaded = served_;
      const LoadedHook hook = loaded_;
      lock.unlock();
      hook(loaded);
      // Returns the local copy, because another thread may replace served_ once the lock is
      // released.
      return loaded;
    }
  } catch (const std::exception& e) {
    engine::Log::Error(std::string(e.what()) + "; still serving version " + served_.version);
  }
  return served_;
}

}  // namespace devserver
