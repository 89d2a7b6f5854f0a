#include "tools/devserver/readout/ServedExperiments.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "zembralib/remoteconfig/GeneralValue.h"

namespace devserver {

namespace {

// The readout's members of one property object of the document.
void ReadPlan(const nlohmann::json& object, ServedExperiment& e) {
  if (const auto it = object.find("primaryMetric"); it != object.end()) {
    const auto metric = it->is_string() ? MetricNamed(it->get<std::string>()) : std::nullopt;
    if (metric)
      e.primary = *metric;
    else
      e.problems.push_back("primaryMetric " + it->dump() + " is not a metric; rounds_per_device decides");
  }
  const auto planned = object.find("plannedDevices");
  const auto end = object.find("endDate");
  if (planned == object.end() && end == object.end()) return;
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
  const bool plannedOk = planned != object.end() && planned->is_number_integer() && planned->get<std::int64_t>() > 1;
  const bool endOk = end != object.end() && end->is_string() && std::regex_match(end->get<std::string>(), kDate);
  if (plannedOk && endOk) {
    e.plannedDevices = planned->get<std::int64_t>();
    e.endDate = end->get<std::string>();
  } else {
    e.problems.push_back(
        "a fixed horizon needs both plannedDevices (a whole number above 1) and endDate (YYYY-MM-DD); read as"
        " always valid");
  }
}

}  // namespace

std::optional<Metric> MetricNamed(const std::string& name) {
  for (int m = 0; m < kMetricCount; ++m) {
    if (name == MetricName(static_cast<Metric>(m))) return static_cast<Metric>(m);
  }
  return std::nullopt;
}

std::map<std::string, ServedExperiment> ReadServedExperiments(const zembra::ConfigSettings& settings,
                                                              const std::string& text) {
  // The document was read by the library already; a text that is not JSON
  // here only loses the readout's members.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  std::map<std::string, ServedExperiment> out;
  for (const auto& [prop, setting] : settings.propSettings) {
    // The first property naming an experiment is its setting.
    const auto [slot, isNew] = out.try_emplace(setting.experimentName);
    if (!isNew) continue;
    ServedExperiment& e = slot->second;
    for (const auto& v : setting.propValueSettings) {
      if (v.value.is_null()) continue;
      const std::string value = zembra::ValueText(v.value);
      if (v.weight <= 0) {
        e.zeroWeight.push_back(value);
        continue;
      }
      const auto same = std::find_if(e.arms.begin(), e.arms.end(), [&](const auto& a) { return a.first == value; });
      if (same == e.arms.end())
        e.arms.emplace_back(value, v.weight);
      else
        same->second += v.weight;  // one arm, however many entries name it
    }
    // A value both weighted and at weight 0 is an arm.
    std::erase_if(e.zeroWeight, [&](const std::string& z) {
      return std::any_of(e.arms.begin(), e.arms.end(), [&](const auto& a) { return a.first == z; });
    });
    if (doc.is_object()) {
      if (const auto it = doc.find(prop); it != doc.end() && it->is_object()) ReadPlan(*it, e);
    }
  }
  return out;
}

}  // namespace devserver
