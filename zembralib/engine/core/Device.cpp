/*
 * Describes the host from uname and os-release, and keeps one random identifier per data folder.
 * The identifier is read from device_id, checked for its layout, made anew when missing or
 * malformed, and cached together with the folder it belongs to, so a change of data folder leads
 * to a new read. One mutex guards that cache, and the methods that read or renew the identifier
 * hold it during their file work too.
 */
#include "zembralib/engine/core/Device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

namespace {

std::string OsReleaseName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      // The key with its equals sign is 12 characters long; a quoted value then loses its first
      // and last character.
      std::string value = line.substr(12);
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "";
}

// Lower-case hexadecimal in the 8-4-4-4-12 layout.
bool IsUuid(const std::string& text) {
  // Only the layout is checked, not the version and variant digits, so an id from another
  // generator is accepted as well.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Moves an unusable device_id (a folder, a malformed file) out of the way
// once, so the new identifier can take its place and nothing is destroyed.
void SetAside(const std::filesystem::path& file) {
  std::filesystem::path aside = file.string() + ".corrupt";
  std::error_code ec;
  // A rename would replace an earlier .corrupt file, so a second one gets the process id in its
  // name. symlink_status also sees a link whose target is gone.
  if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) {
    aside = file.string() + ".corrupt-" + std::to_string(::getpid());
  }
  std::filesystem::rename(file, aside, ec);
  if (ec) Log::Warning("Could not set the unusable device_id aside: " + ec.message());
}

// Written through a temporary file so a crash never leaves half an id; the
// temporary carries the process id, so the data folder's start-up cleanup
// can tell a stale one from another process's write in progress.
void StoreIdentifier(const std::filesystem::path& file, const std::string& id) {
  const auto tmp = file.string() + ".tmp" + std::to_string(::getpid());
  bool written = false;
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << id << "\n";
    // Flushed before the state is read: a full disk may show only when the buffered text is
    // written out.
    out.flush();
    written = static_cast<bool>(out);
  }
  std::error_code ec;
  if (written) std::filesystem::rename(tmp, file, ec);
  if (!written || ec) {
    std::filesystem::remove(tmp, ec);
    Log::Warning("Could not store the device identifier in " + file.string());
  }
}

}  // namespace

std::string Device::deviceModel() {
  utsname u{};
  if (uname(&u) != 0) return "PC";
  return std::string(u.machine) + " PC";
}

std::string Device::deviceType() { return "Desktop"; }

std::string Device::operatingSystem() {
  utsname u{};
  std::string text = "Linux";
  if (uname(&u) == 0) text = std::string(u.sysname) + " " + u.release;
  const std::string distro = OsReleaseName();
  if (!distro.empty()) text += " (" + distro + ")";
  return text;
}

std::string Device::NewUuid() {
  // Version 4 (random) UUID.
  std::random_device rd;
  // Two 32-bit draws fill the upper and lower half of the 64-bit seed.
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  std::uniform_int_distribution<int> hex(0, 15);
  const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      out += '-';
    } else if (i == 14) {
      out += '4';
    } else if (i == 19) {
      // The variant digit must be 8, 9, a or b: a draw of 13 gives 8 + 13 % 4 = 9.
      out += digits[8 + hex(gen) % 4];
    } else {
      out += digits[hex(gen)];
    }
  }
  return out;
}

namespace {
std::mutex identifierMutex;
std::string cachedIdentifier;
std::filesystem::path cachedIdentifierFor;
}  // namespace

std::string Device::RenewUniqueIdentifier() {
  std::lock_guard lock(identifierMutex);
  const auto& dir = Application::persistentDataPath();
  const std::string id = NewUuid();
  if (!dir.empty()) {
    std::error_code ec;
    // The error is ignored, since there may be no old file to keep; an earlier device_id.previous
    // is replaced.
    std::filesystem::rename(dir / "device_id", dir / "device_id.previous", ec);
    StoreIdentifier(dir / "device_id", id);
  }
  cachedIdentifier = id;
  cachedIdentifierFor = dir;
  return id;
}

void Device::ForgetUniqueIdentifier() {
  std::lock_guard lock(identifierMutex);
  cachedIdentifier.clear();
  cachedIdentifierFor.clear();
}

std::string Device::deviceUniqueIdentifier() {
  std::string& cached = cachedIdentifier;
  std::filesystem::path& cachedFor = cachedIdentifierFor;
  std::lock_guard lock(identifierMutex);
  const auto& dir = Application::persistentDataPath();
  // The folder is compared too, because the data folder can be set again while the program runs.
  if (!cached.empty() && cachedFor == dir) return cached;

  const auto file = dir / "device_id";
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  const bool present = !dir.empty() && std::filesystem::exists(status);
  std::string id;
  // The status is that of the entry itself, so a symbolic link counts as present but not as a
  // regular file, and is set aside like a folder.
  if (present && std::filesystem::is_regular_file(status)) {
    if (std::ifstream in(file); in) std::getline(in, id);
  }
  if (!IsUuid(id)) {
    if (present) {
      Log::Warning("device_id in the data folder is unusable; it is set aside and a new identifier is made");
      SetAside(file);
    }
    id = NewUuid();
    if (!dir.empty()) StoreIdentifier(file, id);
  }
  // Cached even when there is no data folder or the write failed, so later calls for the same
  // folder return the same identifier.
  cached = id;
  cachedFor = dir;
  return id;
}

}  // namespace zembra::engine
