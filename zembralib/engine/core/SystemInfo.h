#pragma once
// What the machine is and can do: battery, processor, memory, sensors, audio
// and the graphics device. Linux tells most of it (/proc, /sys, sysconf);
// facts that never change in a run are read once and kept. The graphics facts
// are the ones the platform published (GraphicsFacts; neutral when headless).
// A desktop has no accelerometer, gyroscope, location service or vibration
// motor of its own, so those answer false.
// Safe to call from any thread.
#include <memory>
#include <string>

#include "zembralib/engine/core/GraphicsFacts.h"

namespace zembra::engine {

// Integer codes are part of the telemetry these facts feed: never renumber.
enum class BatteryStatus { Unknown = 0, Charging = 1, Discharging = 2, NotCharging = 3, Full = 4 };
enum class OperatingSystemFamily { Other = 0, MacOSX = 1, Windows = 2, Linux = 3 };
enum class DeviceType { Unknown = 0, Handheld = 1, Console = 2, Desktop = 3 };

class SystemInfo {
 public:
  // Charge of the first battery in 0..1, or -1 when the machine has none.
  static float batteryLevel();
  static BatteryStatus batteryStatus();

  static std::string operatingSystem();  // Device::operatingSystem()
  static OperatingSystemFamily operatingSystemFamily();
  static std::string processorType();  // the CPU's model name
  static int processorFrequency();     // maximum clock in MHz, 0 when unknown
  static int processorCount();         // logical processors online
  static int systemMemorySize();       // physical memory in MB
  static std::string deviceModel();    // Device::deviceModel()
  static DeviceType deviceType();

  static bool supportsAccelerometer() { return false; }
  static bool supportsGyroscope() { return false; }
  static bool supportsLocationService() { return false; }
  static bool supportsVibration() { return false; }
  // A sound device could play: false headless (no sound device by design),
  // else an ALSA sound card or a sound server's socket is present.
  static bool supportsAudio();

  // The graphics device of the running platform.
  static std::shared_ptr<const GraphicsFacts> graphics();
  static void PublishGraphics(GraphicsFacts facts);
  // Back to the neutral facts (the platform that published is gone).
  static void ClearGraphics();
};

}  // namespace zembra::engine
