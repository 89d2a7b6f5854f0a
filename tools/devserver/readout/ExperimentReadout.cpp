#include "tools/devserver/readout/ExperimentReadout.h"

#include <algorithm>
#include <cmath>

#include "zembralib/remoteconfig/GeneralValue.h"

namespace devserver {

namespace {

// The values a served experiment offers (text form, weight above 0), in
// document order, with their weights.
std::vector<std::pair<std::string, double>> ServedArms(const zembra::ConfigSettings& settings, const std::string& name,
                                                       bool& served) {
  std::vector<std::pair<std::string, double>> arms;
  served = false;
  for (const auto& [prop, setting] : settings.propSettings) {
    if (setting.experimentName != name) continue;
    served = true;
    for (const auto& v : setting.propValueSettings) {
      if (v.weight <= 0 || v.value.is_null()) continue;
      const std::string text = zembra::ValueText(v.value);
      const auto same = std::find_if(arms.begin(), arms.end(), [&](const auto& a) { return a.first == text; });
      if (same == arms.end()) arms.emplace_back(text, v.weight);
      else same->second += v.weight;  // one arm, however many entries name it
    }
    break;
  }
  return arms;
}

nlohmann::ordered_json Number(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::vector<ExperimentReadout> BuildExperimentReadout(const std::vector<ExperimentAggregate>& aggregates,
                                                      const zembra::ConfigSettings& settings) {
  std::vector<ExperimentReadout> out;
  for (const ExperimentAggregate& e : aggregates) {
    ExperimentReadout r;
    r.name = e.name;
    r.devicesInSeveralArms = e.devicesInSeveralArms;
    const auto served = ServedArms(settings, e.name, r.served);
    double weightSum = 0;
    for (const auto& [value, weight] : served) weightSum += weight;

    std::vector<const ArmAggregate*> sources;
    for (const auto& entry : served) {
      ArmReadout arm;
      arm.value = entry.first;
      arm.expectedShare = entry.second / weightSum;
      const auto seen = std::find_if(e.arms.begin(), e.arms.end(), [&](const auto& a) { return a.value == entry.first; });
      sources.push_back(seen == e.arms.end() ? nullptr : &*seen);
      r.arms.push_back(std::move(arm));
    }
    for (const ArmAggregate& a : e.arms) {
      if (std::any_of(served.begin(), served.end(), [&](const auto& s) { return s.first == a.value; })) continue;
      ArmReadout arm;
      arm.value = a.value;
      arm.isArm = !r.served;  // an experiment no longer served: its arms are what was seen
      if (r.served) arm.expectedShare = 0.0;
      sources.push_back(&a);
      r.arms.push_back(std::move(arm));
    }
    // The control: the first served value, else the first value seen.
    if (!r.arms.empty()) r.arms.front().isControl = true;
    const ArmAggregate* control = sources.empty() ? nullptr : sources.front();

    std::vector<std::int64_t> observed;
    std::vector<double> weights;
    for (std::size_t i = 0; i < r.arms.size(); ++i) {
      ArmReadout& arm = r.arms[i];
      const ArmAggregate* source = sources[i];
      arm.devices = source ? source->devices() : 0;
      arm.enoughData = control && arm.devices >= kMinDevicesForVerdict && control->devices() >= kMinDevicesForVerdict;
      if (i < served.size()) {
        observed.push_back(arm.devices);
        weights.push_back(served[i].second);
      }
      if (!source) continue;
      for (int m = 0; m < kMetricCount; ++m) {
        MetricReadout& metric = arm.metrics[m];
        metric.mean = MeanWithInterval(source->metrics[m]);
        if (arm.isControl || !control) continue;
        metric.vsControl = WelchTest(source->metrics[m], control->metrics[m]);
        const Moments& base = control->metrics[m];
        if (base.n > 0 && source->metrics[m].n > 0 && base.Mean() != 0) {
          metric.lift = (source->metrics[m].Mean() - base.Mean()) / base.Mean();
        }
      }
    }
    r.srmPValue = SampleRatioPValue(observed, weights);
    r.splitBroken = r.srmPValue && *r.srmPValue < kSampleRatioAlarm;
    out.push_back(std::move(r));
  }
  return out;
}

nlohmann::ordered_json ExperimentReadoutJson(const std::vector<ExperimentReadout>& readout) {
  using json = nlohmann::ordered_json;
  json experiments = json::array();
  for (const ExperimentReadout& e : readout) {
    json arms = json::array();
    std::string control;
    for (const ArmReadout& a : e.arms) {
      if (a.isControl) control = a.value;
      json metrics = json::object();
      for (int m = 0; m < kMetricCount; ++m) {
        const MetricReadout& mr = a.metrics[m];
        json j{{"mean", Number(mr.mean.mean)}, {"ci_low", Number(mr.mean.low)}, {"ci_high", Number(mr.mean.high)}};
        if (!a.isControl) {
          const auto& w = mr.vsControl;
          j["diff"] = w ? Number(w->diff) : json(nullptr);
          j["diff_ci_low"] = w ? Number(w->low) : json(nullptr);
          j["diff_ci_high"] = w ? Number(w->high) : json(nullptr);
          j["lift"] = Number(mr.lift);
          j["p_value"] = w ? Number(w->pValue) : json(nullptr);
        }
        metrics[MetricName(static_cast<Metric>(m))] = std::move(j);
      }
      arms.push_back({{"value", a.value},
                      {"devices", a.devices},
                      {"expected_share", Number(a.expectedShare)},
                      {"is_arm", a.isArm},
                      {"is_control", a.isControl},
                      {"enough_data", a.enoughData},
                      {"metrics", std::move(metrics)}});
    }
    experiments.push_back({{"name", e.name},
                           {"srm_p_value", Number(e.srmPValue)},
                           {"split_broken", e.splitBroken},
                           {"served", e.served},
                           {"control", control},
                           {"devices_in_several_arms", e.devicesInSeveralArms},
                           {"arms", std::move(arms)}});
  }
  return {{"experiments", std::move(experiments)}};
}

}  // namespace devserver
