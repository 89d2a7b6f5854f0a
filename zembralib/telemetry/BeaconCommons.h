#pragma once
// The per-process part of every batch: who is reporting (system, component,
// environment, version), from which machine and operating system, in which
// run, and the country once it is known.
//
// Every member but the country is fixed when the record is built. The
// country is set by the start-up sequence on a pool thread while flushes
// read it on theirs, so it is replaced whole under a lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zembra {

class BeaconCommons {
 public:
  std::string system;
  std::string component;
  std::string hostname;  // "<device type>__<device model>__<device id>"
  std::string env;
  std::string ver;
  std::string os_name;
  std::string os_major;
  std::string ua_name;
  // country: see Country() / SetCountry()
  std::string owner_company = "zembra";
  std::int32_t timezone_offset_min = 0;
  std::string run_id;  // "<process start in Unix ms>__<device id>"
  std::int32_t run_num = 0;

  BeaconCommons() = default;
  BeaconCommons(const BeaconCommons& other);
  BeaconCommons& operator=(const BeaconCommons& other);

  // Built from the library instance (identity; empty when there is none),
  // the device, the operating system, the local time zone and the run number.
  static BeaconCommons Build();

  // The operating-system family and major version from the engine's
  // description text ("Windows 10 (10.0.0) 64bit" -> "Windows", "10").
  struct OsInfo {
    std::string name;
    std::string major;
  };
  static OsInfo ParseOperatingSystem(const std::string& description);

  // The local zone's offset from UTC now, in whole minutes.
  static std::int32_t LocalTimezoneOffsetMinutes();

  // Null until the start-up sequence knows the country. Any thread.
  std::optional<std::string> Country() const;
  void SetCountry(std::optional<std::string> country);

  // The thirteen members in wire order, as JSON text appended to `out`.
  void AppendJson(std::string& out) const;

 private:
  mutable std::mutex countryMutex_;
  std::optional<std::string> country_;
};

}  // namespace zembra
