// The readout as GET /api/experiments answers it (names in the devserver README).
#include <cmath>

#include "tools/devserver/readout/ExperimentReadout.h"

namespace devserver {

namespace {

using json = nlohmann::ordered_json;

// An empty optional and a non-finite value both become null, so the client cannot tell them apart.
// Plain doubles such as d->diff convert to the optional on the way in.
json Number(const std::optional<double>& v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); }
// Has no finite check, so a floating-point value belongs in Number instead.
template <class T>
json Optional(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The control arm's object stops after constant: its comparison keys are absent, not null. Any
// other arm carries them all, even when vsControl is empty.
json MetricJson(const MetricReadout& m, bool isControl, bool primary) {
  json j{{"role", primary ? "primary" : "secondary"},
         {"devices", m.devices},
         {"value", Number(m.value)},
         {"ci_low", m.interval ? Number(m.interval->low) : json(nullptr)},
         {"ci_high", m.interval ? Number(m.interval->high) : json(nullptr)},
         {"constant", m.constant}};
  if (isControl) return j;
  const auto& d = m.vsControl;
  j["enough_data"] = m.enoughData;
  // Without vsControl the difference, its bounds and p_value turn null together, while lift and
  // p_adjusted depend on their own fields.
  j["diff"] = d ? Number(d->diff) : json(nullptr);
  j["diff_ci_low"] = d ? Number(d->low) : json(nullptr);
  j["diff_ci_high"] = d ? Number(d->high) : json(nullptr);
  j["lift"] = Number(m.lift);
  j["p_value"] = d ? Number(d->pValue) : json(nullptr);
  j["p_adjusted"] = Number(m.adjustedP);
  j["significant"] = m.significant;
  return j;
}

}  // namespace

json ExperimentReadoutJson(const std::vector<ExperimentReadout>& readout, const ReadoutPage& page) {
  json experiments = json::array();
  for (const ExperimentReadout& e : readout) {
    json arms = json::array();
    std::string control;
    for (const ArmReadout& a : e.arms) {
      // Stays an empty string, not null, when no arm is flagged; if several were, the last would
      // win.
      if (a.isControl) control = a.value;
      json metrics = json::object();
      // The loop index serves both as the position in a.metrics and as the Metric value, so the
      // array must follow the enum's numbering from 0.
      for (int m = 0; m < kMetricCount; ++m) {
        metrics[MetricName(static_cast<Metric>(m))] =
            MetricJson(a.metrics[m], a.isControl, static_cast<Metric>(m) == e.primary);
      }
      arms.push_back({{"value", a.value},
                      {"devices", a.devices},
                      {"expected_share", Number(a.expectedShare)},
                      {"is_arm", a.isArm},
                      {"is_control", a.isControl},
                      {"metrics", std::move(metrics)}});
    }
    // Without a runLength the key is still sent, as null; days_to_go can be null on its own inside
    // a present object.
    json run = nullptr;
    if (e.runLength) {
      run = {{"relative_change", e.runLength->relativeChange},
             {"devices_per_arm", e.runLength->devicesPerArm},
             {"days_to_go", Number(e.runLength->daysToGo)}};
    }
    experiments.push_back({{"system", e.system},
                           {"name", e.name},
                           {"status", StatusName(e.status)},
                           {"winner", Optional(e.winner)},
                           {"primary_metric", MetricName(e.primary)},
                           {"horizon", e.horizon == Horizon::kSequential ? "sequential" : "fixed"},
                           {"planned_devices", Optional(e.plannedDevices)},
                           {"end_date", Optional(e.endDate)},
                           {"horizon_reached", e.horizonReached},
                           {"devices", e.devices},
                           {"days", e.days},
                           {"run_length", std::move(run)},
                           {"srm_p_value", Number(e.srmPValue)},
                           {"split_broken", e.splitBroken},
                           {"served", e.served},
                           {"control", control},
                           {"devices_in_several_arms", e.devicesInSeveralArms},
                           {"contaminated_devices", e.contaminatedDevices},
                           {"unknown_weight_devices", e.unknownWeightDevices},
                           {"notes", e.notes},
                           {"arms", std::move(arms)}});
  }
  // Counts the experiments actually returned rather than the limit. With offset 20, 10 returned
  // and total 45, next_offset is 30; with total 30 it is null, which ends the paging.
  const std::size_t next = page.offset + readout.size();
  return {{"experiments", std::move(experiments)},
          {"total", page.total},
          {"offset", page.offset},
          {"limit", page.limit},
          {"next_offset", next < page.total ? json(next) : json(nullptr)}};
}

}  // namespace devserver
