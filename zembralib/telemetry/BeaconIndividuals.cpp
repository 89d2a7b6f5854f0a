/*
 * Serializes one beacon record by appending straight to the caller's string, so a batch can be
 * built in one buffer without a JSON tree for the whole record.
 */
#include "zembralib/telemetry/BeaconIndividuals.h"

#include "zembralib/telemetry/JsonText.h"

namespace zembra {

void BeaconIndividuals::AppendJson(std::string& out) const {
  using namespace json_text;
  out += '{';
  // The flag marks the first key. The later calls leave it out, and as no comma is written here
  // between members, AppendKey has to place it.
  AppendKey(out, "level", true);
  AppendString(out, level);
  AppendKey(out, "module");
  AppendString(out, module);
  AppendKey(out, "event");
  AppendString(out, event);
  AppendKey(out, "data");
  AppendOptionalString(out, data);
  AppendKey(out, "profiles");
  out += '{';
  bool firstSection = true;
  // The map iterates in name order, so equal profiles give equal text. A section Load with 12 ms
  // over 3 measurements becomes "Load":[12,3]; without sections the value is {}.
  for (const auto& [name, stats] : profiles) {
    if (!firstSection) out += ',';
    firstSection = false;
    AppendString(out, name);
    out += ":[";
    AppendInt(out, stats[0]);
    out += ',';
    AppendInt(out, stats[1]);
    out += ']';
  }
  out += '}';
  AppendKey(out, "experiments");
  AppendValue(out, experiments);
  AppendKey(out, "fps_data");
  AppendValue(out, fps_data);
  AppendKey(out, "config_ver");
  AppendOptionalString(out, config_ver);
  AppendKey(out, "local_time");
  AppendString(out, local_time);
  AppendKey(out, "local_date");
  AppendString(out, local_date);
  AppendKey(out, "record_num");
  AppendInt(out, record_num);
  AppendKey(out, "time_ms");
  AppendInt(out, time_ms);
  AppendKey(out, "record_age_ms");
  AppendInt(out, record_age_ms);
  AppendKey(out, "session_num");
  AppendInt(out, session_num);
  AppendKey(out, "session_ms");
  AppendInt(out, session_ms);
  AppendKey(out, "run_ms");
  AppendInt(out, run_ms);
  out += '}';
}

}  // namespace zembra
