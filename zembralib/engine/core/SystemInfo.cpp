/*
 * Answers questions about the machine from Linux system files, sysconf and Device. Facts that hold
 * for the whole run are gathered once by ReadStaticFacts and kept behind Facts(), while battery
 * charge and status and the processor count are read again on each call. Graphics facts come from
 * outside through PublishGraphics and are handed out as shared, immutable snapshots guarded by a
 * mutex.
 */
#include "zembralib/engine/core/SystemInfo.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Device.h"

namespace zembra::engine {

namespace {

namespace fs = std::filesystem;

// The first line of a small system file ("" when it cannot be read).
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // If the file didn't open, this fails and leaves the line empty, so a missing file and an empty
  // one look the same to callers.
  std::getline(in, line);
  return line;
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::string CpuInfoValue(std::string_view key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Compares only the start of the line, so a key that begins a longer key matches that one too.
    // For "model name" the line "model name : X" gives "X".
    if (line.compare(0, key.size(), key) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

// Facts that hold for the whole run, read once.
struct StaticFacts {
  std::string processorType;
  int processorFrequency = 0;
  int systemMemorySize = 0;
  fs::path battery;  // the first battery's folder in /sys/class/power_supply, empty when none
  bool audioHardware = false;
};

StaticFacts ReadStaticFacts() {
  StaticFacts f;
  // x86 kernels give "model name"; many ARM ones lack it and may have "Hardware" instead. The
  // device model is the last resort.
  f.processorType = CpuInfoValue("model name");
  if (f.processorType.empty()) f.processorType = CpuInfoValue("Hardware");
  if (f.processorType.empty()) f.processorType = Device::deviceModel();

  // cpufreq gives kHz; without it the current clock from /proc/cpuinfo.
  const std::string maxKhz = FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  if (!maxKhz.empty()) {
    // Integer division turns kHz into MHz: "4200000" becomes 4200.
    f.processorFrequency = static_cast<int>(std::strtol(maxKhz.c_str(), nullptr, 10) / 1000);
  } else {
    const std::string mhz = CpuInfoValue("cpu MHz");
    if (!mhz.empty()) f.processorFrequency = static_cast<int>(std::lround(std::strtod(mhz.c_str(), nullptr)));
  }

  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it can't tell; the size then stays 0.
  if (pages > 0 && pageSize > 0) {
    // Widened before multiplying so the byte count doesn't overflow a 32-bit long. 4194304 pages
    // of 4096 bytes give 16384 MiB.
    f.systemMemorySize = static_cast<int>(static_cast<long long>(pages) * pageSize / (1024 * 1024));
  }

  std::error_code ec;
  // The error_code forms don't throw on a file system error: a machine without this folder just
  // ends the loop with no battery. Directory order is unspecified, so with several batteries the
  // one chosen is whichever is listed first.
  for (fs::directory_iterator it("/sys/class/power_supply", ec), end; !ec && it != end; it.increment(ec)) {
    if (FirstLine(it->path() / "type") == "Battery") {
      f.battery = it->path();
      break;
    }
  }

  // An ALSA card, or a PulseAudio / PipeWire server of this user.
  const std::string cards = FirstLine("/proc/asound/cards");
  // ALSA keeps this file even without a card and says so in its text, so a non-empty line alone
  // proves nothing.
  f.audioHardware = !cards.empty() && cards.find("no soundcards") == std::string::npos;
  if (!f.audioHardware) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
      f.audioHardware = fs::exists(fs::path(runtime) / "pulse" / "native", ec) ||
                        fs::exists(fs::path(runtime) / "pipewire-0", ec);
    }
  }
  return f;
}

// The static is initialised once even when threads race for it. A battery or sound server that
// appears later isn't noticed until the next run.
const StaticFacts& Facts() {
  static const StaticFacts facts = ReadStaticFacts();
  return facts;
}

std::mutex g_graphicsMutex;
// Returns a reference to the shared slot, so callers must hold g_graphicsMutex while they use it.
std::shared_ptr<const GraphicsFacts>& GraphicsSlot() {
  // Starts with default facts rather than null, so graphics() can be dereferenced before anything
  // is published.
  static std::shared_ptr<const GraphicsFacts> slot = std::make_shared<const GraphicsFacts>();
  return slot;
}

}  // namespace

// Returns a fraction, so a capacity of "57" gives 0.57. -1 means there is no battery or its charge
// can't be read.
float SystemInfo::batteryLevel() {
  const fs::path& battery = Facts().battery;
  if (battery.empty()) return -1.0f;
  const std::string capacity = FirstLine(battery / "capacity");
  if (capacity.empty()) return -1.0f;
  return static_cast<float>(std::strtol(capacity.c_str(), nullptr, 10)) / 100.0f;
}

BatteryStatus SystemInfo::batteryStatus() {
  const fs::path& battery = Facts().battery;
  if (battery.empty()) return BatteryStatus::Unknown;
  const std::string status = FirstLine(battery / "status");
  if (status == "Charging") return BatteryStatus::Charging;
  if (status == "Discharging") return BatteryStatus::Discharging;
  if (status == "Not charging") return BatteryStatus::NotCharging;
  if (status == "Full") return BatteryStatus::Full;
  // Covers an unreadable file as well as a status text not listed above.
  return BatteryStatus::Unknown;
}

std::string SystemInfo::operatingSystem() {
  static const std::string text = Device::operatingSystem();
  return text;
}

OperatingSystemFamily SystemInfo::operatingSystemFamily() { return OperatingSystemFamily::Linux; }
std::string SystemInfo::processorType() { return Facts().processorType; }
int SystemInfo::processorFrequency() { return Facts().processorFrequency; }

int SystemInfo::processorCount() {
  // Counts the processors online now, which can change during a run, so it isn't cached. Falls
  // back to 1 so callers can divide by it.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int SystemInfo::systemMemorySize() { return Facts().systemMemorySize; }

std::string SystemInfo::deviceModel() {
  static const std::string model = Device::deviceModel();
  return model;
}

DeviceType SystemInfo::deviceType() { return DeviceType::Desktop; }

// Headless is tested first, so a headless run answers false without gathering the facts.
bool SystemInfo::supportsAudio() { return !Application::isHeadless() && Facts().audioHardware; }

std::shared_ptr<const GraphicsFacts> SystemInfo::graphics() {
  std::lock_guard lock(g_graphicsMutex);
  // Copies the pointer under the lock; the caller's snapshot stays alive and unchanged when newer
  // facts are published.
  return GraphicsSlot();
}

void SystemInfo::PublishGraphics(GraphicsFacts facts) {
  // Built before locking, so readers wait only for the pointer swap.
  auto published = std::make_shared<const GraphicsFacts>(std::move(facts));
  std::lock_guard lock(g_graphicsMutex);
  GraphicsSlot() = std::move(published);
}

void SystemInfo::ClearGraphics() { PublishGraphics(GraphicsFacts{}); }

}  // namespace zembra::engine
