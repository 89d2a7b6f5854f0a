/*
 * Tests whether devices landed in arms in proportion to the weights in force, by adding one
 * chi-square term per weighted arm within each configuration version. Runs of equal configVer are
 * found by scanning, so the input must keep equal versions adjacent. A run either goes wholly to
 * the unknown-weight count or is divided into checked and contaminated devices.
 */
#include "tools/devserver/readout/SplitCheck.h"

#include <algorithm>

#include "tools/devserver/readout/ExperimentStats.h"

namespace devserver {

SplitCheck CheckSplit(const ExperimentAggregate& e) {
  SplitCheck out;
  out.contaminatedDevices = e.devicesInSeveralArms;
  double chi2 = 0;
  int df = 0;
  // firstAssignments come ordered by version: one version at a time.
  for (std::size_t first = 0; first < e.firstAssignments.size();) {
    const std::string& version = e.firstAssignments[first].configVer;
    std::size_t end = first;
    while (end < e.firstAssignments.size() && e.firstAssignments[end].configVer == version) ++end;
    const auto served = e.servedWeights.find(version);
    if (served == e.servedWeights.end()) {
      for (std::size_t i = first; i < end; ++i) out.unknownWeightDevices += e.firstAssignments[i].devices;
      first = end;
      continue;
    }
    const auto& weights = served->second;
    double weightSum = 0;
    int weighted = 0;
    for (const auto& [value, w] : weights) {
      if (w > 0) {
        weightSum += w;
        ++weighted;
      }
    }
    const auto weightOf = [&](const std::string& value) {
      const auto it = std::find_if(weights.begin(), weights.end(), [&](const auto& w) { return w.first == value; });
      return it == weights.end() ? 0.0 : it->second;
    };
    std::int64_t inArms = 0;
    for (std::size_t i = first; i < end; ++i) {
      const FirstAssignments& a = e.firstAssignments[i];
      if (weightOf(a.value) > 0)
        inArms += a.devices;
      else
        out.contaminatedDevices += a.devices;
    }
    out.checkedDevices += inArms;
    if (weighted >= 2 && inArms > 0) {
      for (const auto& [value, w] : weights) {
        if (w <= 0) continue;
        std::int64_t observed = 0;
        for (std::size_t i = first; i < end; ++i) {
          if (e.firstAssignments[i].value == value) observed += e.firstAssignments[i].devices;
        }
        // The base is inArms, so contaminated devices do not shift the expectation. With weights
        // 9:1 and 100 devices, 90 and 10 are expected; observing 80 and 20 adds 100/90 + 100/10,
        // about 11.1.
        const double expected = static_cast<double>(inArms) * w / weightSum;
        const double d = static_cast<double>(observed) - expected;
        chi2 += d * d / expected;
      }
      // Each version's expected counts are scaled to its own total, which costs one degree of
      // freedom.
      df += weighted - 1;
    }
    first = end;
  }
  if (df > 0) out.pValue = ChiSquareSurvival(chi2, df);
  return out;
}

}  // namespace devserver
