// The experiment readout on the dashboard: a summary line per experiment
// (for the top of the page), then one table per experiment with its arms
// side by side, each metric's value with its interval and, against the
// control, the difference drawn with its interval against zero.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/devserver/dashboard/DashboardPage.h"
#include "tools/devserver/readout/ExperimentReadout.h"
#include "tools/devserver/readout/ReadableNumber.h"

namespace devserver {

namespace {

// Indexed by the Metric enum's number, so the titles must stand in the enum's order; a metric
// added to the enum needs its title at the same place.
constexpr const char* kMetricTitles[kMetricCount] = {"rounds per device", "score per round", "seconds per run",
                                                     "runs per device",   "errors per run",  "fps_avg"};

// One decimal is enough for a position in an SVG of 160 units and keeps the markup short.
std::string Px(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}
// Takes a fraction, so a lift of 0.2 is shown as 20 percent with its sign.
std::string Percent(double v) { return SignedNumber(v * 100, DecimalsFor(v * 100)) + "%"; }
// Gives text for HTML, hence the escaped less-than sign. Two significant digits keep small values
// readable: 0.0432 becomes "p = 0.043", and a value below 0.0001 is shown only as a bound.
std::string PValue(double p) {
  if (p < 0.0001) return "p &lt; 0.0001";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2g", p);
  return std::string("p = ") + buffer;
}
// A value with its interval, in as many decimals as the interval's width needs.
std::string WithInterval(double value, const std::optional<Interval>& i, bool signedValue = false) {
  // The value and both ends of its interval share one number of decimals, taken from the
  // interval's width; without an interval the value's own size decides.
  const int d = i ? DecimalsFor(i->high - i->low) : DecimalsFor(value);
  std::string s = signedValue ? SignedNumber(value, d) : ReadableNumber(value, d);
  if (i) s += " [" + ReadableNumber(i->low, d) + ", " + ReadableNumber(i->high, d) + "]";
  return s;
}

// Titles for people; the row classes of the summary use StatusName instead, so these words can
// change without touching the styles.
const char* StatusTitle(ExperimentStatus s) {
  switch (s) {
    case ExperimentStatus::kCollecting:
      return "collecting";
    case ExperimentStatus::kNoDifferenceYet:
      return "no difference yet";
    case ExperimentStatus::kWinner:
      return "a winner";
    case ExperimentStatus::kSplitBroken:
      return "broken split";
  }
  return "";
}

// The interval [low, high] and a mark at `mid`, on the scale [lo, hi], with
// a line at `zero` when there is one.
std::string IntervalBar(double mid, std::optional<Interval> i, double lo, double hi, std::optional<double> zero,
                        const std::string& label) {
  // The same width as the literal 160 in the viewBox below; change both together. The padding
  // keeps the mark and the line ends inside the drawing.
  constexpr double kWidth = 160, kPad = 6;
  const double span = hi > lo ? hi - lo : 1;
  // Maps a value to a horizontal position, clamped to the scale's ends. On a scale from 0 to 10
  // the value 5 lands at 6 + 148 * 5 / 10 = 80, and 12 is drawn at 154 like 10. When both ends are
  // equal the span is 1, which avoids a division by zero and puts the mark at the left padding.
  const auto px = [&](double v) { return kPad + (kWidth - 2 * kPad) * (std::clamp(v, lo, hi) - lo) / span; };
  // The label goes into the attribute as it is, so callers pass fixed text, not names that came
  // from devices.
  std::string svg =
      "<svg class=\"ci\" viewBox=\"0 0 160 14\" width=\"160\" height=\"14\" role=\"img\" aria-label=\"" + label + "\">";
  if (zero)
    svg += "<line class=\"zero\" x1=\"" + Px(px(*zero)) + "\" x2=\"" + Px(px(*zero)) + "\" y1=\"0\" y2=\"14\"/>";
  if (i)
    svg += "<line class=\"ci-bar\" x1=\"" + Px(px(i->low)) + "\" x2=\"" + Px(px(i->high)) + "\" y1=\"7\" y2=\"7\"/>";
  // The mark is 3 wide, so it starts 1.5 left of the value to be centred on it.
  return svg + "<rect class=\"ci-mean\" x=\"" + Px(px(mid) - 1.5) + "\" y=\"2\" width=\"3\" height=\"10\"/></svg>";
}

// The range of the values taken so far. It starts inverted, so lo > hi means nothing has been
// taken, which ExperimentTable tests before it falls back to other values.
struct Scale {
  double lo = INFINITY, hi = -INFINITY;
  void Take(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

// One arm's cell for one metric. The value, its bar and the device count come first; then the
// control, an unread horizon, too little data or a missing comparison each end the cell early, and
// only what passes them shows a difference.
std::string ArmCell(const ExperimentReadout& e, const ArmReadout& arm, int metric, const Scale& values,
                    const Scale& diffs) {
  const MetricReadout& m = arm.metrics[metric];
  const std::string devices =
      "<span class=\"null\">" + ReadableNumber(static_cast<double>(m.devices), 0) + " devices</span>";
  if (!m.value) return "<td class=\"null\">no data<br>" + devices + "</td>";
  std::string cell = "<td><span class=\"mean\">" + WithInterval(*m.value, m.interval) + "</span>";
  cell += "<br>" + IntervalBar(*m.value, m.interval, values.lo, values.hi, std::nullopt, "value and interval");
  cell += "<br>" + devices;
  if (m.constant) cell += " <span class=\"note\">every device the same: no interval</span>";
  if (arm.isControl) return cell + "<br><span class=\"null\">control</span></td>";
  // Tested before enoughData: until the planned size is reached BuildExperimentReadout runs no
  // comparison, so enoughData is still false and the next line would give the wrong reason.
  if (!e.horizonReached) return cell + "<br><span class=\"note\">read at the planned size</span></td>";
  if (!m.enoughData) return cell + "<br><span class=\"note\">not enough data yet</span></td>";
  if (!m.vsControl) return cell + "</td>";
  const Difference& d = *m.vsControl;
  const Interval di{d.low, d.high};
  cell += "<br><span class=\"" + std::string(m.significant ? "diff significant" : "diff") + "\">Δ " +
          WithInterval(d.diff, di, true);
  if (m.lift) cell += " · " + Percent(*m.lift);
  // Correct leaves adjustedP empty for a value that is not an arm, so such a column can show a
  // difference but neither a p-value nor a star.
  if (m.adjustedP) cell += " · " + PValue(*m.adjustedP) + (m.significant ? " ★" : "");
  cell += "</span><br>" + IntervalBar(d.diff, di, diffs.lo, diffs.hi, 0.0, "difference and interval against 0");
  return cell + "</td>";
}

// Builds the table from top to bottom: warnings and notes, the arm headings, devices, shares, then
// a row per metric. The id is put together from system and name exactly as in the links of
// RenderExperimentSummary, so the two must change together.
std::string ExperimentTable(const ExperimentReadout& e) {
  std::string s = "<div class=\"experiment\" id=\"experiment-" + HtmlEscape(e.system) + "-" + HtmlEscape(e.name) +
                  "\"><h3>" + HtmlEscape(e.name) + "</h3>";
  if (e.splitBroken) {
    // A split is broken for one of two reasons, so when the sample-ratio check did not raise the
    // alarm, contamination did. When both did, only the sample ratio is named.
    const std::string why =
        e.srmPValue && *e.srmPValue < kSampleRatioAlarm
            ? "the devices per arm do not match the served weights (sample-ratio check " + PValue(*e.srmPValue) + ")"
            : ReadableNumber(static_cast<double>(e.contaminatedDevices), 0) +
                  " devices are in values the experiment does not serve or in several arms";
    s += "<p class=\"srm-warning\" role=\"alert\">The split is broken: " + why +
         ". The results of this experiment cannot be trusted.</p>";
  }
  if (!e.served) s += "<p class=\"note\">Not in the settings document served now: expected shares unknown.</p>";
  for (const std::string& n : e.notes) s += "<p class=\"note\">" + HtmlEscape(n) + "</p>";
  if (e.unknownWeightDevices > 0) {
    s += "<p class=\"note\">" + ReadableNumber(static_cast<double>(e.unknownWeightDevices), 0) +
         " devices were first seen under a document version this backend never served (a shipped default):"
         " their weights are unknown, and the split check leaves them out.</p>";
  }
  if (e.devicesInSeveralArms > 0) {
    s += "<p class=\"note\">" + ReadableNumber(static_cast<double>(e.devicesInSeveralArms), 0) +
         " devices were seen in more than one arm; each counts in every arm with that arm's beacons only.</p>";
  }
  s += "<p class=\"null system\">game " + HtmlEscape(e.system) + "</p><table class=\"readout\"><tr><th></th>";
  for (const ArmReadout& a : e.arms) {
    s += "<th class=\"arm\"><span class=\"value\">" + HtmlEscape(a.value) + "</span>";
    if (a.isControl) s += " <span class=\"null\">(control)</span>";
    if (!a.isArm) s += "<br><span class=\"note not-arm\">not an arm of this experiment</span>";
    s += "</th>";
  }
  s += "</tr><tr><th>devices</th>";
  // Sums over every column, also values that are not arms, so it can be larger than e.devices.
  // With 480, 500 and 20 devices the seen shares are 48%, 50% and 2%. A device in two arms is
  // counted in both columns.
  std::int64_t total = 0;
  for (const ArmReadout& a : e.arms) total += a.devices;
  for (const ArmReadout& a : e.arms) {
    s += "<td class=\"n devices\">" + ReadableNumber(static_cast<double>(a.devices), 0) + "</td>";
  }
  s += "</tr><tr><th>expected share</th>";
  for (const ArmReadout& a : e.arms) {
    const std::string observed =
        total > 0
            ? " <span class=\"null\">(seen " +
                  ReadableNumber(100.0 * static_cast<double>(a.devices) / static_cast<double>(total), 1) + "%)</span>"
            : "";
    s += "<td class=\"n\">" +
         (a.expectedShare ? ReadableNumber(*a.expectedShare * 100, 1) + "%" : std::string("unknown")) + observed +
         "</td>";
  }
  s += "</tr>";
  // Each metric has its own pair of scales, shared by all arms of the row, so bars can be compared
  // across a row but not between rows.
  for (int m = 0; m < kMetricCount; ++m) {
    // The scales leave out tiny arms and values that are not arms, whose
    // wide intervals would squeeze the others' bars.
    Scale values, diffs;
    // Zero is always on the difference scale, so the zero line falls inside the drawing and the
    // scale is never empty.
    diffs.Take(0);
    for (const ArmReadout& a : e.arms) {
      const MetricReadout& mr = a.metrics[m];
      if (!a.isArm || !mr.enoughData || !mr.value) continue;
      values.Take(*mr.value);
      if (mr.interval) {
        values.Take(mr.interval->low);
        values.Take(mr.interval->high);
      }
      // Empty for the control, which has nothing to be compared with.
      if (mr.vsControl) {
        diffs.Take(mr.vsControl->low);
        diffs.Take(mr.vsControl->high);
      }
    }
    // No arm had enough data, which is also the case before a planned size is reached. The scale
    // then spans the bare values of every column, and intervals reaching past them are cut at its
    // ends. If no column has a value the scale stays inverted, but ArmCell then returns "no data"
    // before it draws a bar.
    if (values.lo > values.hi) {
      for (const ArmReadout& a : e.arms) {
        if (a.metrics[m].value) values.Take(*a.metrics[m].value);
      }
    }
    const bool primary = static_cast<Metric>(m) == e.primary;
    s += "<tr class=\"metric" + std::string(primary ? " primary" : "") + "\"><th>" + kMetricTitles[m] +
         (primary ? "<br><span class=\"role\">primary: decides</span>"
                  : "<br><span class=\"role null\">secondary (Holm)</span>") +
         "</th>";
    for (const ArmReadout& a : e.arms) s += ArmCell(e, a, m, values, diffs);
    s += "</tr>";
  }
  const std::string sample = e.srmPValue ? "sample-ratio check " + PValue(*e.srmPValue)
                                         : std::string("sample-ratio check: not enough arms or devices");
  // The horizon is fixed only where BuildExperimentReadout also set plannedDevices, so the planned
  // size can be read here without a test; the end date may be missing and is then left blank.
  const std::string how = e.horizon == Horizon::kSequential
                              ? "95% intervals that stay valid however often they are read"
                              : "fixed horizon: read once at " +
                                    ReadableNumber(static_cast<double>(*e.plannedDevices), 0) +
                                    " devices (planned end " + HtmlEscape(e.endDate.value_or("")) + ")";
  return s + "</table><p class=\"null\">" + sample + " · " + how +
         " · score per round, seconds per run and errors per run are the arm's totals over its totals; Δ against"
         " the control, ★ where the corrected p &lt; 0.05</p></div>";
}

// The primary result of the summary: the winner's difference, else the
// arm's furthest from the control.
std::string PrimaryResult(const ExperimentReadout& e) {
  // Starts at the second arm because FillArms puts the control first. If the control itself is the
  // winner, no arm matches its name and the one furthest from it is shown: of the differences -0.4
  // and 0.3, that is -0.4.
  const int p = static_cast<int>(e.primary);
  const ArmReadout* shown = nullptr;
  for (std::size_t i = 1; i < e.arms.size(); ++i) {
    const ArmReadout& a = e.arms[i];
    if (!a.isArm || !a.metrics[p].vsControl) continue;
    if (e.winner && a.value == *e.winner) {
      shown = &a;
      break;
    }
    if (!shown || std::fabs(a.metrics[p].vsControl->diff) > std::fabs(shown->metrics[p].vsControl->diff)) shown = &a;
  }
  const std::string metric = kMetricTitles[p];
  if (!shown || !e.horizonReached) return metric + ": no comparison yet";
  const Difference& d = *shown->metrics[p].vsControl;
  return metric + " " + HtmlEscape(shown->value) + " vs control: Δ " +
         WithInterval(d.diff, Interval{d.low, d.high}, true);
}

// Experiments the page's readout draws.
constexpr std::size_t kReadoutExperimentsDrawn = 50;

}  // namespace

// One row per experiment, each linking to its table further down. An empty readout gives no
// section here, while RenderExperimentReadout still draws one with a message.
std::string RenderExperimentSummary(const std::vector<ExperimentReadout>& readout) {
  if (readout.empty()) return "";
  std::string rows;
  // The same limit, counted from the same start, as in RenderExperimentReadout, so each link has
  // its table on the page.
  const std::size_t drawn = std::min(readout.size(), kReadoutExperimentsDrawn);
  for (std::size_t i = 0; i < drawn; ++i) {
    const ExperimentReadout& e = readout[i];
    std::string status = StatusTitle(e.status);
    if (e.winner) status += ": " + HtmlEscape(*e.winner);
    // One decimal in the first ten days, when part of a day still matters, whole days after that.
    std::string when = ReadableNumber(e.days, e.days < 10 ? 1 : 0) + " days";
    // The estimate is shown only while collecting; once there is a verdict or a broken split, the
    // days to go would no longer tell the reader anything useful.
    if (e.runLength && e.runLength->daysToGo && e.status == ExperimentStatus::kCollecting) {
      when += " · about " + ReadableNumber(*e.runLength->daysToGo, 1) + " more for a " +
              Percent(e.runLength->relativeChange) + " change";
    }
    // The class is built from StatusName, so the style sheet depends on those names.
    rows += "<tr class=\"status-" + std::string(StatusName(e.status)) + "\"><td class=\"name\"><a href=\"#experiment-" +
            HtmlEscape(e.system) + "-" + HtmlEscape(e.name) + "\">" + HtmlEscape(e.name) +
            "</a></td><td class=\"null\">" + HtmlEscape(e.system) + "</td><td class=\"status\">" + status +
            "</td><td>" + PrimaryResult(e) + "</td><td class=\"n\">" +
            ReadableNumber(static_cast<double>(e.devices), 0) + " devices</td><td class=\"n\">" + when + "</td></tr>";
  }
  return "<section id=\"readout-summary\"><h2>Experiments</h2><table class=\"readout-summary\">" + rows + "</table>" +
         Capped(drawn, readout.size(), "experiments, by name; /api/experiments has them all") + "</section>";
}

std::string RenderExperimentReadout(const std::vector<ExperimentReadout>& readout) {
  std::string body;
  if (readout.empty()) body = "<p class=\"empty\">No beacons with experiment arms yet.</p>";
  // Experiment names come from the devices: the page draws a bounded
  // number of them, the whole readout stays at /api/experiments.
  const std::size_t drawn = std::min(readout.size(), kReadoutExperimentsDrawn);
  // The tables follow the order of the readout, like the summary's rows.
  for (std::size_t i = 0; i < drawn; ++i) body += ExperimentTable(readout[i]);
  body += Capped(drawn, readout.size(), "experiments, by name; /api/experiments has them all");
  return "<section id=\"readout\"><h2>Experiment readout</h2>" + body + "</section>";
}

}  // namespace devserver
