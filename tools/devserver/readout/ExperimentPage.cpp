// The experiment readout on the dashboard: one table per experiment with its
// arms side by side, each metric's interval drawn as a bar around its mean
// on a scale shared by the arms, and the comparison with the control.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/devserver/dashboard/DashboardPage.h"
#include "tools/devserver/readout/ExperimentReadout.h"

namespace devserver {

namespace {

constexpr const char* kMetricTitles[kMetricCount] = {"rounds per device", "score per round", "seconds per run",
                                                     "runs per device",   "errors per run",  "fps_avg (guardrail)"};

std::string Fixed(double v, const char* format = "%.4g") {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}
std::string Signed(double v) { return (v > 0 ? "+" : "") + Fixed(v); }
std::string Percent(double v) { return (v > 0 ? "+" : "") + Fixed(v * 100, "%.3g") + "%"; }
std::string PValue(double p) { return p < 0.0001 ? "p &lt; 0.0001" : "p = " + Fixed(p, "%.2g"); }

// The mean's interval as a bar (a line from low to high, a mark at the mean)
// on the scale [lo, hi] shared by the row's arms.
std::string IntervalBar(const MeanInterval& m, double lo, double hi) {
  if (!m.mean) return "";
  constexpr double kWidth = 160, kPad = 6;
  const double span = hi > lo ? hi - lo : 1;
  const auto px = [&](double v) { return kPad + (kWidth - 2 * kPad) * (v - lo) / span; };
  const auto x = [&](double v) { return Fixed(px(v), "%.1f"); };
  std::string svg = "<svg class=\"ci\" viewBox=\"0 0 160 14\" width=\"160\" height=\"14\" role=\"img\" aria-label=\"" +
                    (m.low ? "95% interval " + Fixed(*m.low) + " to " + Fixed(*m.high) : std::string("one device")) +
                    "\">";
  if (m.low) {
    svg += "<line class=\"ci-bar\" x1=\"" + x(*m.low) + "\" x2=\"" + x(*m.high) + "\" y1=\"7\" y2=\"7\"/>";
  }
  svg += "<rect class=\"ci-mean\" x=\"" + Fixed(px(*m.mean) - 1.5, "%.1f") +
         "\" y=\"2\" width=\"3\" height=\"10\"/></svg>";
  return svg;
}

std::string ArmCell(const ArmReadout& arm, int metric, double lo, double hi) {
  const MetricReadout& m = arm.metrics[metric];
  if (!m.mean.mean) return "<td class=\"null\">no data</td>";
  std::string cell = "<td><span class=\"mean\">" + Fixed(*m.mean.mean) + "</span>";
  if (m.mean.low) cell += " <span class=\"ci-text\">[" + Fixed(*m.mean.low) + ", " + Fixed(*m.mean.high) + "]</span>";
  cell += "<br>" + IntervalBar(m.mean, lo, hi);
  if (arm.isControl) return cell + "<br><span class=\"null\">control</span></td>";
  if (!arm.enoughData) return cell + "<br><span class=\"note\">not enough data yet</span></td>";
  if (!m.vsControl) return cell + "</td>";
  const WelchResult& w = *m.vsControl;
  const bool significant = w.pValue < kSignificance;
  cell += "<br><span class=\"" + std::string(significant ? "diff significant" : "diff") + "\">Δ " + Signed(w.diff) +
          " [" + Fixed(w.low) + ", " + Fixed(w.high) + "]";
  if (m.lift) cell += " · " + Percent(*m.lift);
  cell += " · " + PValue(w.pValue) + (significant ? " ★" : "") + "</span>";
  return cell + "</td>";
}

std::string ExperimentTable(const ExperimentReadout& e) {
  std::string s = "<div class=\"experiment\"><h3>" + HtmlEscape(e.name) + "</h3>";
  if (e.splitBroken) {
    s += "<p class=\"srm-warning\" role=\"alert\">The split is broken: the devices per arm do not match the served"
         " weights (sample-ratio check " + PValue(*e.srmPValue) +
         "). The results of this experiment cannot be trusted.</p>";
  }
  if (!e.served) s += "<p class=\"note\">Not in the settings document served now: expected shares unknown.</p>";
  if (e.devicesInSeveralArms > 0) {
    s += "<p class=\"note\">" + std::to_string(e.devicesInSeveralArms) +
         " devices were seen in more than one arm; each counts in every arm with that arm's beacons only.</p>";
  }
  s += "<table class=\"readout\"><tr><th></th>";
  for (const ArmReadout& a : e.arms) {
    s += "<th class=\"arm\"><span class=\"value\">" + HtmlEscape(a.value) + "</span>";
    if (a.isControl) s += " <span class=\"null\">(control)</span>";
    if (!a.isArm) s += "<br><span class=\"note not-arm\">not an arm of this experiment</span>";
    s += "</th>";
  }
  s += "</tr><tr><th>devices</th>";
  for (const ArmReadout& a : e.arms) s += "<td class=\"n devices\">" + std::to_string(a.devices) + "</td>";
  s += "</tr><tr><th>expected share</th>";
  std::int64_t total = 0;
  for (const ArmReadout& a : e.arms) total += a.devices;
  for (const ArmReadout& a : e.arms) {
    const std::string observed =
        total > 0 ? " <span class=\"null\">(seen " +
                        Fixed(100.0 * static_cast<double>(a.devices) / static_cast<double>(total), "%.3g") + "%)</span>"
                  : "";
    s += "<td class=\"n\">" + (a.expectedShare ? Fixed(*a.expectedShare * 100, "%.3g") + "%" : std::string("unknown")) +
         observed + "</td>";
  }
  s += "</tr>";
  for (int m = 0; m < kMetricCount; ++m) {
    double lo = INFINITY, hi = -INFINITY;
    for (const ArmReadout& a : e.arms) {
      const MeanInterval& mi = a.metrics[m].mean;
      if (!mi.mean) continue;
      lo = std::min({lo, *mi.mean, mi.low.value_or(*mi.mean)});
      hi = std::max({hi, *mi.mean, mi.high.value_or(*mi.mean)});
    }
    s += "<tr class=\"metric\"><th>" + std::string(kMetricTitles[m]) + "</th>";
    for (const ArmReadout& a : e.arms) s += ArmCell(a, m, lo, hi);
    s += "</tr>";
  }
  const std::string sample =
      e.srmPValue ? "sample-ratio check " + PValue(*e.srmPValue) : std::string("sample-ratio check: not enough arms or devices");
  return s + "</table><p class=\"null\">" + sample + " · means over devices with 95% intervals; Δ against the control"
             " with Welch's test, ★ where p &lt; 0.05</p></div>";
}

// Experiments the page's readout draws.
constexpr std::size_t kReadoutExperimentsDrawn = 50;

}  // namespace

std::string RenderExperimentReadout(const std::vector<ExperimentReadout>& readout) {
  std::string body;
  if (readout.empty()) body = "<p class=\"empty\">No beacons with experiment arms yet.</p>";
  // Experiment names come from the devices: the page draws a bounded
  // number of them, the whole readout stays at /api/experiments.
  const std::size_t drawn = std::min(readout.size(), kReadoutExperimentsDrawn);
  for (std::size_t i = 0; i < drawn; ++i) body += ExperimentTable(readout[i]);
  body += Capped(drawn, readout.size(), "experiments, by name; /api/experiments has them all");
  return "<section id=\"readout\"><h2>Experiment readout</h2>" + body + "</section>";
}

}  // namespace devserver
