#pragma once
// The generic analytics operations: an information, warning or error event
// with a name and a data map. Static only; no instance is ever made.
//
// Every event becomes a beacon of the module "default" (BeaconSender, at the
// event's level) and, unless skipEngineAnalytics is set, a custom event of
// the engine's analytics service with the same data as parameters (no
// parameters when there is no data). The service's answer is ignored: a
// refused or failed service call still leaves its beacon.
//
// Data is a JSON object (the event's map), null for none, or a record with a
// member table (its public members become the map). A bare value that is not
// an object reaches the beacon under the one name "value".
//
// Error events carry the run properties as well: the caller's map followed
// by the 90 properties of GetRunProps(), a property replacing a caller's
// entry of the same name where it stands. The merge is made on a copy: the
// caller's map is left as it was (no caller reads it back).
//
// Any thread. The beacon is stamped on the calling thread (BeaconSender takes
// beacons from every thread); the engine's analytics service is called on
// the calling thread too, so a service backend a game installs must accept
// calls from the threads it records on (the default one, which logs, does).
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "zembralib/core/MemberTable.h"

namespace zembra {

class ZembraAnalyticsBase {
 public:
  // data: a JSON object (the event's map) or null for no data.
  static void Info(const std::string& eventName, const nlohmann::ordered_json& data = NoJsonData(),
                   bool skipEngineAnalytics = false);
  static void Warn(const std::string& eventName, const nlohmann::ordered_json& data = NoJsonData(),
                   bool skipEngineAnalytics = false);
  static void Error(const std::string& eventName, const nlohmann::ordered_json& data = NoJsonData(),
                    bool skipEngineAnalytics = false);

  // The record forms: the record's public members are the map.
  template <PublicMemberRecord T>
  static void Info(const std::string& eventName, const T& data, bool skipEngineAnalytics = false) {
    Info(eventName, RecordToJson(data), skipEngineAnalytics);
  }
  template <PublicMemberRecord T>
  static void Warn(const std::string& eventName, const T& data, bool skipEngineAnalytics = false) {
    Warn(eventName, RecordToJson(data), skipEngineAnalytics);
  }
  template <PublicMemberRecord T>
  static void Error(const std::string& eventName, const T& data, bool skipEngineAnalytics = false) {
    Error(eventName, RecordToJson(data), skipEngineAnalytics);
  }

  // The device's, graphics device's and application's properties right now,
  // as a JSON object with the 90 keys in their fixed order (RunProps.h).
  // Never fails: when a value cannot be read, the warning
  // "Failed to collect system props: <error>" is logged and the map is
  // {"err": "<error>"} alone.
  static nlohmann::ordered_json GetRunProps();

  // Called on the recording thread for every event, after it went to the
  // beacon sender: level ("info", "warning", "error"), name and the data as
  // the beacon carries it (an object, empty for none). For tests and tools.
  using Listener =
      std::function<void(const std::string& level, const std::string& eventName, const nlohmann::ordered_json& data)>;
  static std::uint64_t AddListener(Listener listener);
  static void RemoveListener(std::uint64_t id);

 protected:
  // The beacon (level "info", module "default") without the engine's
  // analytics service, for the catalogue's events that report to the
  // service in their own way.
  static void InfoBeaconOnly(const std::string& eventName, const nlohmann::ordered_json& data);
  // Runs a call of the engine's analytics service; what it throws is logged
  // as a warning and goes no further.
  static void CallAnalyticsService(const std::string& eventName, const std::function<void()>& call);

 private:
  static void Record(const char* level, const std::string& eventName, const nlohmann::ordered_json& data,
                     bool skipEngineAnalytics);
};

}  // namespace zembra
