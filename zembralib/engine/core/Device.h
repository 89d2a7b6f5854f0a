#pragma once
// Facts about the machine: model, type, operating system and the unique
// device identifier (a random UUID created once and kept in the data folder).
#include <string>

namespace zembra::engine {

class Device {
 public:
  static std::string deviceModel();            // e.g. "x86_64 PC"
  static std::string deviceType();             // "Desktop"
  static std::string operatingSystem();        // e.g. "Linux 6.1.0 (Debian GNU/Linux 12)"
  // Read from (or created in) "device_id" in the persistent data folder;
  // an unreadable or malformed file is replaced by a fresh identifier.
  static std::string deviceUniqueIdentifier();
  // Makes a new identifier and stores it in place of the old one, which is
  // kept beside it as "device_id.previous" (the installation's counters were
  // lost, so its old identity can no longer number its records safely).
  static std::string RenewUniqueIdentifier();
  // Forgets the identifier read (its file was deleted): the next call makes
  // and stores a new one.
  static void ForgetUniqueIdentifier();
  static std::string NewUuid();
};

}  // namespace zembra::engine
