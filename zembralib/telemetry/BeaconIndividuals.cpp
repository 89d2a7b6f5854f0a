#include "zembralib/telemetry/BeaconIndividuals.h"

namespace zembra {

nlohmann::ordered_json BeaconIndividuals::ToJson() const {
  using Json = nlohmann::ordered_json;
  Json sections = Json::object();
  for (const auto& [name, stats] : profiles) sections[name] = Json::array({stats[0], stats[1]});
  Json out = Json::object();
  out["level"] = level;
  out["module"] = module;
  out["event"] = event;
  out["data"] = data ? Json(*data) : Json(nullptr);
  out["profiles"] = std::move(sections);
  out["experiments"] = experiments;
  out["fps_data"] = fps_data;
  out["config_ver"] = config_ver ? Json(*config_ver) : Json(nullptr);
  out["local_time"] = local_time;
  out["local_date"] = local_date;
  out["record_num"] = record_num;
  out["time_ms"] = time_ms;
  out["record_age_ms"] = record_age_ms;
  out["session_num"] = session_num;
  out["session_ms"] = session_ms;
  out["run_ms"] = run_ms;
  return out;
}

}  // namespace zembra
