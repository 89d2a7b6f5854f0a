/*
 * Turns the stored sums of each experiment into a readout with a verdict. BuildExperimentReadout
 * looks up the served settings, FillArms lays out the arms with their estimates, and the split is
 * checked. Compare and Correct then add differences and corrected p-values, Decide derives the
 * status from them, and EstimateRunLength projects how long the experiment still needs. The steps
 * hand over through one ExperimentReadout and a list of source pointers that runs parallel to its
 * arms, with the control at index 0 in both.
 */
#include "tools/devserver/readout/ExperimentReadout.h"

#include <algorithm>
#include <cmath>

#include "tools/devserver/readout/SplitCheck.h"

namespace devserver {

namespace {

constexpr double kDayMs = 86400000.0;

// Whether a higher value of the metric is the better one.
bool HigherIsBetter(Metric m) { return m != Metric::kErrorsPerRun; }

// Each metric's figures of every arm, the comparisons left for later.
void FillArms(const ExperimentAggregate& e, const ServedExperiment* served, const Inference& how, ExperimentReadout& r,
              std::vector<const ArmAggregate*>& sources) {
  // Weights need not add up to 1: 1 and 3 give expected shares of 0.25 and 0.75.
  double weightSum = 0;
  if (served) {
    for (const auto& [value, weight] : served->arms) weightSum += weight;
    for (const auto& served_arm : served->arms) {
      const auto& [value, weight] = served_arm;
      ArmReadout arm;
      arm.value = value;
      arm.expectedShare = weight / weightSum;
      // (clang before 16 cannot capture a structured binding.)
      const std::string& name = served_arm.first;
      const auto seen = std::find_if(e.arms.begin(), e.arms.end(), [&](const auto& a) { return a.value == name; });
      // A served value no device has been seen in still gets its column, with a null source, so
      // that sources[i] belongs to r.arms[i] throughout. The pointers lead into the aggregates,
      // which must outlive them.
      sources.push_back(seen == e.arms.end() ? nullptr : &*seen);
      r.arms.push_back(std::move(arm));
    }
  }
  for (const ArmAggregate& a : e.arms) {
    const auto isServed = [&](const auto& s) { return s.first == a.value; };
    // Served values were added above; what is left was seen on devices but is not offered now.
    if (served && std::any_of(served->arms.begin(), served->arms.end(), isServed)) continue;
    ArmReadout arm;
    arm.value = a.value;
    arm.isArm = !served;  // an experiment no longer served: its arms are what was seen
    // Zero rather than empty: the experiment is served and expects nobody here, whereas an empty
    // share means that the weights are unknown.
    if (served) arm.expectedShare = 0.0;
    sources.push_back(&a);
    r.arms.push_back(std::move(arm));
  }
  // The control: the first served value, else the first value seen.
  if (!r.arms.empty()) r.arms.front().isControl = true;
  for (std::size_t i = 0; i < r.arms.size(); ++i) {
    ArmReadout& arm = r.arms[i];
    const ArmAggregate* source = sources[i];
    if (!source) continue;
    arm.devices = source->devices();
    // Values that are not arms are left out, so they do not help to reach a planned size.
    if (arm.isArm) r.devices += arm.devices;
    for (int m = 0; m < kMetricCount; ++m) {
      MetricReadout& metric = arm.metrics[m];
      metric.devices = source->metrics[m].n;
      const auto estimate = source->Estimate(static_cast<Metric>(m));
      if (!estimate) continue;
      metric.value = estimate->value;
      // A single device trivially has no spread, so it takes two before the value is called
      // constant.
      metric.constant = estimate->units >= 2 && estimate->constant();
      metric.interval = EstimateInterval(*estimate, how);
    }
  }
}

// Compares every arm with the control on every metric.
void Compare(const std::vector<const ArmAggregate*>& sources, const ReadoutSettings& settings, const Inference& how,
             int comparedArms, ExperimentReadout& r) {
  // When no device has been seen in the control there is nothing to compare with: enoughData stays
  // false everywhere and Decide reports collecting.
  const ArmAggregate* control = sources.empty() ? nullptr : sources.front();
  if (!control) return;
  for (MetricReadout& base : r.arms.front().metrics) base.enoughData = base.devices >= settings.minDevices;
  for (std::size_t i = 1; i < r.arms.size(); ++i) {
    ArmReadout& arm = r.arms[i];
    if (!sources[i]) continue;
    for (int m = 0; m < kMetricCount; ++m) {
      const Metric metric = static_cast<Metric>(m);
      MetricReadout& mr = arm.metrics[m];
      const MetricReadout& base = r.arms.front().metrics[m];
      // Both sides need the minimum; a large arm cannot make up for a small control.
      mr.enoughData = mr.devices >= settings.minDevices && base.devices >= settings.minDevices;
      const auto t = sources[i]->Estimate(metric), c = control->Estimate(metric);
      if (!t || !c) continue;
      // Relative to the control: 12 against 10 gives 0.2. A control at 0 leaves the lift empty.
      if (c->value != 0) mr.lift = (t->value - c->value) / c->value;
      // A copy, since alpha changes for the primary only. With two arms against the control, 0.05
      // becomes 0.025, the counterpart of Correct multiplying the p-value by 2.
      Inference at = how;
      // The primary's intervals are as wide as its correction across arms.
      if (metric == r.primary && comparedArms > 1) at.alpha = how.alpha / comparedArms;
      mr.vsControl = CompareEstimates(*t, *c, at);
    }
  }
}

// The corrections: Bonferroni across the arms for the primary metric, Holm
// across every other metric and arm. Values that are not arms, and metrics
// without enough data, take no part and are never significant.
void Correct(const ReadoutSettings& settings, int comparedArms, ExperimentReadout& r) {
  // These point into r.arms, which must not grow or move until the adjusted values are written
  // back.
  std::vector<MetricReadout*> secondary;
  for (std::size_t i = 1; i < r.arms.size(); ++i) {
    ArmReadout& arm = r.arms[i];
    for (int m = 0; m < kMetricCount; ++m) {
      MetricReadout& mr = arm.metrics[m];
      if (!arm.isArm || !mr.enoughData || !mr.vsControl) continue;
      if (static_cast<Metric>(m) == r.primary) {
        // With three compared arms a p-value of 0.02 becomes 0.06 and is no longer below an alpha
        // of 0.05. The cap keeps the product a probability.
        mr.adjustedP = std::min(1.0, mr.vsControl->pValue * std::max(1, comparedArms));
        mr.significant = *mr.adjustedP < settings.inference.alpha;
      } else {
        secondary.push_back(&mr);
      }
    }
  }
  // Kept in the order of the pointers, so adjusted[k] belongs to secondary[k]. Holm needs the
  // whole family at once, which is why these are collected first.
  std::vector<double> p;
  for (const MetricReadout* mr : secondary) p.push_back(mr->vsControl->pValue);
  const std::vector<double> adjusted = HolmAdjusted(p);
  for (std::size_t k = 0; k < secondary.size(); ++k) {
    secondary[k]->adjustedP = adjusted[k];
    secondary[k]->significant = adjusted[k] < settings.inference.alpha;
  }
}

// The status and the winner from the primary metric.
void Decide(ExperimentReadout& r) {
  // Comes before any comparison: with a broken split no winner is named, however clear the
  // difference looks.
  if (r.splitBroken) {
    r.status = ExperimentStatus::kSplitBroken;
    return;
  }
  const int p = static_cast<int>(r.primary);
  const bool higher = HigherIsBetter(r.primary);
  bool anyReady = false, allWorse = true;
  const ArmReadout* best = nullptr;
  for (std::size_t i = 1; i < r.arms.size(); ++i) {
    const ArmReadout& arm = r.arms[i];
    if (!arm.isArm) continue;
    const MetricReadout& mr = arm.metrics[p];
    anyReady = anyReady || (mr.enoughData && mr.vsControl);
    // Significant implies that vsControl is set, as Correct marks only metrics that have it. For
    // errors per run higher is false, so a difference of -0.2 counts as better.
    const bool better = mr.significant && (mr.vsControl->diff > 0) == higher;
    const bool worse = mr.significant && !better;
    allWorse = allWorse && worse;
    // Keeps the arm furthest in the good direction: for errors per run, -0.3 replaces -0.1.
    if (better && (!best || (mr.vsControl->diff > best->metrics[p].vsControl->diff) == higher)) best = &arm;
  }
  if (!r.horizonReached || !anyReady) {
    r.status = ExperimentStatus::kCollecting;
  } else if (best) {
    r.status = ExperimentStatus::kWinner;
    r.winner = best->value;
  } else if (allWorse) {
    // The control wins only if every other arm is significantly worse; one arm that is undecided
    // or short of data prevents it.
    r.status = ExperimentStatus::kWinner;
    r.winner = r.arms.front().value;
  } else {
    r.status = ExperimentStatus::kNoDifferenceYet;
  }
}

// Devices per arm the primary metric needs at the control's variance, and
// the days that takes at the rate devices have come so far.
void EstimateRunLength(const ExperimentAggregate& e, const ArmAggregate* control, const ReadoutSettings& settings,
                       std::int64_t nowMs, ExperimentReadout& r) {
  if (!control) return;
  const auto c = control->Estimate(r.primary);
  // Without spread there is no variance to plan with, and a relative change of a control at 0 is
  // no change at all.
  if (!c || c->constant() || c->value == 0) return;
  int arms = 0;
  for (const ArmReadout& a : r.arms) arms += a.isArm;
  RunLength run;
  run.relativeChange = settings.detectableChange;
  // The estimate's variance shrinks with its number of units; multiplying by them gives the
  // variance of one device. 0.04 over 100 units is 4.
  const double unitVariance = c->variance * static_cast<double>(c->units);
  run.devicesPerArm = std::ceil(DevicesPerArmToDetect(unitVariance, settings.detectableChange * std::fabs(c->value),
                                                      settings.inference.alpha, settings.power));
  std::int64_t first = nowMs;
  for (const ArmAggregate& a : e.arms) first = std::min(first, a.firstMs);
  const double days = static_cast<double>(nowMs - first) / kDayMs;
  // The control counts among the arms. For 1000 devices per arm, two arms and 500 devices seen,
  // 1500 are missing; if the 500 came in 5 days, that is 15 days more. Without elapsed time or
  // devices there is no rate, and daysToGo stays empty.
  const double needed = run.devicesPerArm * arms - static_cast<double>(r.devices);
  if (needed <= 0)
    run.daysToGo = 0.0;
  else if (days > 0 && r.devices > 0)
    run.daysToGo = needed / (static_cast<double>(r.devices) / days);
  r.runLength = run;
}

}  // namespace

// Fixed names for programs, also used in the dashboard's row classes; StatusTitle has the wording
// for readers.
const char* StatusName(ExperimentStatus s) {
  switch (s) {
    case ExperimentStatus::kCollecting:
      return "collecting";
    case ExperimentStatus::kNoDifferenceYet:
      return "no_difference_yet";
    case ExperimentStatus::kWinner:
      return "winner";
    case ExperimentStatus::kSplitBroken:
      return "split_broken";
  }
  return "collecting";
}

// Goes by the aggregates, so a served experiment without any stored aggregate does not appear. The
// order of the output is that of the input.
std::vector<ExperimentReadout> BuildExperimentReadout(
    const std::vector<ExperimentAggregate>& aggregates,
    const std::map<std::string, std::map<std::string, ServedExperiment>>& served,
                                                      const ReadoutSettings& settings, std::int64_t nowMs) {
  std::vector<ExperimentReadout> out;
  for (const ExperimentAggregate& e : aggregates) {
    ExperimentReadout r;
    r.system = e.system;
    r.name = e.name;
    r.devicesInSeveralArms = e.devicesInSeveralArms;
    const ServedExperiment* s = nullptr;
    if (const auto game = served.find(e.system); game != served.end()) {
      if (const auto found = game->second.find(e.name); found != game->second.end()) s = &found->second;
    }
    r.served = s != nullptr;
    // A copy per experiment, so that a fixed horizon set for one does not carry over to the next.
    Inference how = settings.inference;
    if (s) {
      r.primary = s->primary;
      r.notes = s->problems;
      if (s->plannedDevices) {
        r.horizon = how.horizon = Horizon::kFixed;
        r.plannedDevices = s->plannedDevices;
        r.endDate = s->endDate;
      }
    }
    std::vector<const ArmAggregate*> sources;
    // Must come before the horizon test below, which reads the r.devices counted here.
    FillArms(e, s, how, r, sources);
    std::int64_t first = nowMs;
    for (const ArmAggregate& a : e.arms) first = std::min(first, a.firstMs);
    r.days = std::max(0.0, static_cast<double>(nowMs - first) / kDayMs);
    if (r.plannedDevices) r.horizonReached = r.devices >= *r.plannedDevices;

    // The split, over every device by its first assignment.
    const SplitCheck split = CheckSplit(e);
    r.srmPValue = split.pValue;
    r.contaminatedDevices = split.contaminatedDevices;
    r.unknownWeightDevices = split.unknownWeightDevices;
    const double all = static_cast<double>(split.checkedDevices + split.contaminatedDevices);
    // Either reason is enough. With 1000 devices in all, 11 contaminated ones exceed the 1% limit
    // of 10, while exactly 10 do not.
    r.splitBroken = (r.srmPValue && *r.srmPValue < kSampleRatioAlarm) ||
                    (all > 0 && static_cast<double>(r.contaminatedDevices) > kContaminationAlarm * all);
    // Leaves out the control at index 0 and values that are not arms; Compare and Correct must be
    // given the same number for their corrections to match.
    int comparedArms = 0;
    for (std::size_t i = 1; i < r.arms.size(); ++i) comparedArms += r.arms[i].isArm;
    // A fixed-horizon experiment shows no comparison before its planned size.
    if (r.horizonReached) {
      Compare(sources, settings, how, comparedArms, r);
      Correct(settings, comparedArms, r);
    }
    // Runs even when no comparison was made: without one it settles on collecting, unless the
    // split is broken.
    Decide(r);
    EstimateRunLength(e, sources.empty() ? nullptr : sources.front(), settings, nowMs, r);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace devserver
