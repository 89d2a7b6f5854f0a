/*
 * Turns one DashboardData value into the dashboard's HTML by joining strings, and also supplies
 * the script and content policy that go with it. A function per topic builds a table or an SVG
 * chart and wraps it with Section(); RenderDashboardMain() puts these in page order, and
 * RenderDashboardPage() adds the head, styles and controls around them. The script later fetches
 * the main part again and swaps it in by its id, so the ids here and in the script must agree.
 * Text from devices is shortened first and escaped last, at the point where it enters the markup.
 */
#include "tools/devserver/dashboard/DashboardPage.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

namespace devserver {

namespace {

// Beacon data can be large ("app.open" carries ~90 properties). A few short
// pairs are shown as they are; more are folded under a line naming the
// first keys. One value shows at most kValueShown bytes.
constexpr std::size_t kPairsShown = 6;
// Counted over keys and shortened values before escaping, so the limit follows what the reader
// sees and not the length of the markup.
constexpr std::size_t kPairsTextShown = 160;
constexpr std::size_t kKeysNamed = 3;
constexpr std::size_t kValueShown = 200;

std::string Num(std::int64_t n) { return std::to_string(n); }

// Local wall-clock time of a Unix millisecond count.
std::string TimeText(std::int64_t ms) {
  // Whole seconds are enough for the format below, so the milliseconds are dropped. localtime_r
  // fills the caller's own struct, where localtime would share one between threads.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view Shortened(std::string_view text, std::size_t limit, bool& cut) {
  // The result is a view into the caller's text and must not outlive it. `cut` tells the caller
  // whether to add an ellipsis.
  cut = text.size() > limit;
  if (!cut) return text;
  // text[end] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut would
  // fall inside a character, so it moves back to that character's first byte. With limit 200 and a
  // two-byte character at bytes 199 and 200, the result ends after 199 bytes.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The label is plain text: BarChart() escapes it, so callers must not.
struct Bar {
  std::string label;
  std::int64_t count;
};

// A bar chart: one bar per entry, labels under the first, the middle and the
// last bar, each bar's exact figure in its tooltip.
std::string BarChart(const std::vector<Bar>& bars, const std::string& caption) {
  if (bars.empty()) return "<p class=\"empty\">No data yet.</p>";
  const double width = 640, height = 160, top = 16, bottom = 22;
  // At least 1, so that a chart whose counts are all zero does not divide by zero below.
  const std::int64_t peak = std::max<std::int64_t>(
      1, std::max_element(bars.begin(), bars.end(), [](auto& a, auto& b) { return a.count < b.count; })->count);
  // Few bars stay narrow and centred rather than filling the whole width.
  const double slot = std::min(width / static_cast<double>(bars.size()), 48.0);
  // Five bars take 48 units each, 240 in all, so the first starts at (640 - 240) / 2 = 200. Sixty
  // bars take 640 / 60 each and start at 0.
  const double left = (width - slot * static_cast<double>(bars.size())) / 2;
  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 640 160\" role=\"img\" aria-label=\"" + HtmlEscape(caption) +
                    "\"><text x=\"2\" y=\"10\" class=\"axis\">max " + Num(peak) + "</text>";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // The bars have 160 - 16 - 22 = 122 units of height. A count at half the peak is 61 high, and
    // as SVG's y grows downwards its top lies at 160 - 22 - 61 = 77.
    const double h = (height - top - bottom) * static_cast<double>(bars[i].count) / static_cast<double>(peak);
    const double x = left + slot * static_cast<double>(i);
    // The bar fills the middle 80% of its slot, which leaves a gap between neighbours; the minimum
    // of 0.5 keeps very narrow bars visible.
    svg += "<rect x=\"" + std::to_string(x + slot * 0.1) + "\" y=\"" + std::to_string(height - bottom - h) +
           "\" width=\"" + std::to_string(std::max(slot * 0.8, 0.5)) + "\" height=\"" + std::to_string(h) +
           "\"><title>" + HtmlEscape(bars[i].label) + ": " + Num(bars[i].count) + "</title></rect>";
  }
  // Labels under the first, the middle and the last bar, kept inside the chart.
  const std::size_t labelled[] = {0, bars.size() / 2, bars.size() - 1};
  for (const std::size_t i : labelled) {
    // The outer labels grow inwards from the chart's edges so that they are not clipped. A lone
    // bar is both first and last, so it falls through to "middle" and its label is centred under
    // it.
    const char* anchor = i == 0 && bars.size() > 1 ? "start" : i == bars.size() - 1 && bars.size() > 1 ? "end" : "middle";
    const double x = std::string(anchor) == "start" ? left
                     : std::string(anchor) == "end" ? left + slot * static_cast<double>(bars.size())
                                                     : left + slot * (static_cast<double>(i) + 0.5);
    svg += "<text class=\"axis\" text-anchor=\"" + std::string(anchor) + "\" x=\"" + std::to_string(x) +
           "\" y=\"156\">" + HtmlEscape(bars[i].label) + "</text>";
  }
  return svg + "</svg>";
}

// A distribution of integer values; wide ranges are gathered into at most
// 60 bins so the chart stays readable. Values come from beacons and may be
// anywhere in 64 bits, so the arithmetic is done in 128.
std::string Distribution(const std::vector<ValueCount>& values, const std::string& caption) {
  std::vector<Bar> bars;
  if (values.empty()) return BarChart(bars, caption);
  using Wide = __int128;
  // The values must come sorted in ascending order: the first and last are taken as the range, and
  // a value below `low` would get a negative bin that is never drawn.
  const Wide low = values.front().value, high = values.back().value;
  const Wide span = high - low + 1;
  // Rounded up, so that 60 bins always cover the range. Values from 0 to 149 have a span of 150
  // and a width of 209 / 60 = 3, which makes 50 bins; the value 7 falls into bin 2, labelled 6–8.
  const Wide binWidth = std::max<Wide>(1, (span + 59) / 60);
  std::map<std::int64_t, std::int64_t> bins;
  for (const auto& v : values) bins[static_cast<std::int64_t>((Wide(v.value) - low) / binWidth)] += v.count;
  const auto binCount = static_cast<std::int64_t>((span + binWidth - 1) / binWidth);
  // Walks every bin and not just the filled ones, so empty stretches show as gaps and the
  // horizontal axis stays to scale.
  for (std::int64_t b = 0; b < binCount; ++b) {
    const auto from = static_cast<std::int64_t>(low + b * binWidth);
    // The last bin may reach past the highest value, so its end is trimmed. From 0 to 100 the
    // width is 2 and the last bin would be 100–101; trimmed, it is labelled 100. This also keeps
    // the end within 64 bits.
    const auto to = static_cast<std::int64_t>(std::min<Wide>(high, low + (b + 1) * binWidth - 1));
    const auto it = bins.find(b);
    bars.push_back({from == to ? Num(from) : Num(from) + "–" + Num(to), it == bins.end() ? 0 : it->second});
  }
  return BarChart(bars, caption);
}

// Lists whose rows come from what devices send are drawn up to these many
// rows, so that no client can make the page too large to draw.
constexpr std::size_t kEventsDrawn = 100;
// Only the rows are limited; the bar scale in Experiments() still comes from the whole list.
constexpr std::size_t kExperimentValuesDrawn = 200;

// Nothing is escaped here: the id, title and body go in as markup, so callers must escape any
// outside text first.
std::string Section(const std::string& id, const std::string& title, const std::string& body) {
  return "<section id=\"" + id + "\"><h2>" + title + "</h2>" + body + "</section>";
}

// Shows an absent value as the word null, so it can be told apart from an empty string, which
// leaves the cell blank.
std::string Optional(const std::optional<std::string>& text) {
  return text ? HtmlEscape(*text) : "<span class=\"null\">null</span>";
}

// The JSON text of an object (a beacon's data or experiments) as key/value
// pairs. A line breaks between pairs, never inside a key; a value breaks
// only when it is longer than a line.
std::string Pairs(const std::optional<std::string>& text) {
  if (!text) return "<span class=\"null\">null</span>";
  // Text that does not parse gives a discarded value instead of an exception. That is not an
  // object, so it takes the raw text branch below and one bad beacon cannot stop the page. The
  // ordered type keeps the keys as they were sent, so the summary names the first ones in the
  // text.
  const auto object = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) {
    bool cut = false;
    const std::string_view shown = Shortened(*text, kValueShown, cut);
    return "<code>" + HtmlEscape(shown) + (cut ? "…" : "") + "</code>";
  }
  if (object.empty()) return "<span class=\"null\">(none)</span>";
  std::string pairs, keys;
  std::size_t length = 0, n = 0;
  for (const auto& [key, value] : object.items()) {
    // Strings are taken without their JSON quotes; other values, nested ones included, are shown
    // as JSON. `full` has to stay a named variable, since `shown` points into it.
    const std::string full = value.is_string() ? value.get<std::string>() : value.dump();
    bool cut = false;
    const std::string_view shown = Shortened(full, kValueShown, cut);
    pairs += "<span class=\"kv\"><span class=\"k\">" + HtmlEscape(key) + "</span> <span class=\"v\">" +
             HtmlEscape(shown) + (cut ? "…" : "") + "</span></span> ";
    if (n < kKeysNamed) keys += (n ? ", " : "") + HtmlEscape(key);
    length += key.size() + shown.size();
    ++n;
  }
  pairs = "<div class=\"kvs\">" + pairs + "</div>";
  // Both limits must hold. Two pairs such as level 3 and score 120 count 5 + 1 + 5 + 3 = 14 bytes
  // and stay open; a single value of 200 bytes is folded although it is only one pair. When
  // folded, the pairs are still in the page, inside the details element.
  if (n <= kPairsShown && length <= kPairsTextShown) return pairs;
  return "<details class=\"kvs\"><summary>" + Num(static_cast<std::int64_t>(n)) + " properties: " + keys +
         (n > kKeysNamed ? ", …" : "") + "</summary>" + pairs + "</details>";
}

// A configuration request's query value; one that was not given says so.
std::string QueryText(const std::string& value) {
  // Needs plain text and returns markup, so its result must not be escaped again.
  return value.empty() ? "<span class=\"null\">(none)</span>" : HtmlEscape(value);
}

std::string EventsPerMinute(const DashboardData& d) {
  std::map<std::int64_t, std::int64_t> perMinute;
  // The data has entries only for minutes with beacons. The map lets the loop below draw all 60
  // minutes, with zero for the quiet ones.
  for (const auto& m : d.eventsPerMinute) perMinute[m.minute] = m.count;
  const std::int64_t last = d.nowMs / 60000;
  std::vector<Bar> bars;
  // Covers 60 minutes including the current one, which is still filling, so the last bar can be
  // lower than the true rate.
  for (std::int64_t minute = last - 59; minute <= last; ++minute) {
    const auto it = perMinute.find(minute);
    // The time text has the date in its first 10 characters and a space, so 5 characters from
    // position 11 are the hours and minutes, such as 14:07.
    bars.push_back({TimeText(minute * 60000).substr(11, 5), it == perMinute.end() ? 0 : it->second});
  }
  // Event names come from the devices: the page draws the most frequent.
  std::string totals = "<table><tr><th>event</th><th>beacons</th></tr>";
  // Taking the first rows gives the most frequent names only because eventTotals is already sorted
  // that way; nothing is sorted here.
  const std::size_t drawn = std::min(d.eventTotals.size(), kEventsDrawn);
  for (std::size_t i = 0; i < drawn; ++i) {
    const auto& e = d.eventTotals[i];
    totals += "<tr class=\"event\"><td>" + HtmlEscape(e.name) + "</td><td class=\"n\">" + Num(e.count) + "</td></tr>";
  }
  totals += "</table>" + Capped(drawn, d.eventTotals.size(), "event names, the most frequent first");
  return Section("events", "Events per minute (last hour)",
                 BarChart(bars, "events per minute") + "<details><summary>All events</summary>" + totals +
                     "</details>");
}

std::string LatestBeacons(const DashboardData& d) {
  if (d.latestBeacons.empty()) return Section("beacons", "Latest beacons", "<p class=\"empty\">No beacons yet.</p>");
  std::string t =
      "<table><tr><th>#</th><th>received</th><th>device</th><th>run</th><th>session</th><th>record</th>"
      "<th>level</th><th>event</th><th>data</th><th>config</th><th>experiments</th><th>country</th></tr>";
  // Data and experiments are JSON text and go through Pairs(); the other text fields are escaped
  // as they are, with Optional() for those that may be absent.
  for (const auto& b : d.latestBeacons) {
    t += "<tr class=\"beacon\"><td class=\"n\">" + Num(b.id) + "</td><td>" + TimeText(b.received_ms) + "</td><td>" +
         HtmlEscape(b.device_id) + "</td><td class=\"n\">" + Num(b.run_num) + "</td><td class=\"n\">" +
         Num(b.session_num) + "</td><td class=\"n\">" + Num(b.record_num) + "</td><td>" + HtmlEscape(b.level) +
         "</td><td class=\"event\">" + HtmlEscape(b.event) + "</td><td class=\"data\">" + Pairs(b.data) +
         "</td><td>" + Optional(b.config_ver) + "</td><td class=\"data\">" + Pairs(b.experiments) + "</td><td>" +
         Optional(b.country) + "</td></tr>";
  }
  return Section("beacons", "Latest beacons", t + "</table>");
}

std::string Devices(const DashboardData& d) {
  if (d.devices.empty()) return Section("devices", "Devices", "<p class=\"empty\">No devices yet.</p>");
  // The total is a separate figure from the rows, because the list holds only recently seen
  // devices and may be shorter.
  std::string t = "<p>" + Num(d.totalDevices) +
                  " devices in all; the most recently seen:</p><table><tr><th>device</th><th>runs</th>"
                  "<th>sessions</th><th>beacons</th><th>last seen</th></tr>";
  for (const auto& v : d.devices) {
    t += "<tr class=\"device\"><td>" + HtmlEscape(v.device_id) + "</td><td class=\"n runs\">" + Num(v.runs) +
         "</td><td class=\"n sessions\">" + Num(v.sessions) + "</td><td class=\"n\">" + Num(v.beacons) +
         "</td><td>" + TimeText(v.last_ms) + "</td></tr>";
  }
  return Section("devices", "Sessions and runs per device", t + "</table>");
}

std::string Experiments(const DashboardData& d) {
  if (d.experiments.empty()) {
    return Section("experiments", "Experiments", "<p class=\"empty\">No experiment choices reported yet.</p>");
  }
  // Starts at 1 so that the division for the bar width is defined even if every count is zero.
  std::int64_t peak = 1;
  for (const auto& e : d.experiments) peak = std::max(peak, e.devices);
  std::string t = "<table><tr><th>experiment</th><th>value</th><th>devices</th><th></th></tr>";
  const std::size_t drawn = std::min(d.experiments.size(), kExperimentValuesDrawn);
  for (std::size_t i = 0; i < drawn; ++i) {
    const auto& e = d.experiments[i];
    // Multiplies before dividing, since integer division first would give 0 for all but the peak.
    // With a peak of 8, a count of 3 gives 600 / 8 = 75 of the 200 units.
    const int width = static_cast<int>(200 * e.devices / peak);
    t += "<tr class=\"experiment\"><td class=\"name\">" + HtmlEscape(e.experiment) + "</td><td class=\"value\">" +
         HtmlEscape(e.value) + "</td><td class=\"n devices\">" + Num(e.devices) +
         "</td><td><svg width=\"200\" height=\"12\"><rect width=\"" + std::to_string(width) +
         "\" height=\"12\"></rect></svg></td></tr>";
  }
  return Section("experiments", "Experiments: values and device counts",
                 t + "</table>" + Capped(drawn, d.experiments.size(), "experiment values, by name"));
}

// The cells of a request that came without any query parameter.
std::string NoParameters(int columns) {
  // `columns` must match the number of cells it replaces, or the columns after it shift.
  return "<td colspan=\"" + std::to_string(columns) + "\" class=\"null\">(no parameters)</td>";
}

std::string ConfigRequests(const DashboardData& d) {
  if (d.configRequests.empty()) {
    return Section("config", "Configuration requests", "<p class=\"empty\">No configuration requests yet.</p>");
  }
  std::string t = "<table><tr><th>system</th><th>env</th><th>app version</th><th>requests</th><th>last</th></tr>";
  for (const auto& c : d.configRequests) {
    // One wide cell replaces the three query cells when all are empty; if only some are,
    // QueryText() marks those one by one.
    const std::string query = c.system.empty() && c.env.empty() && c.app_version.empty()
                                  ? NoParameters(3)
                                  : "<td>" + QueryText(c.system) + "</td><td>" + QueryText(c.env) + "</td><td>" +
                                        QueryText(c.app_version) + "</td>";
    t += "<tr>" + query + "<td class=\"n\">" + Num(c.requests) + "</td><td>" + TimeText(c.last_ms) + "</td></tr>";
  }
  t += "</table><details><summary>Latest requests</summary><table><tr><th>time</th><th>device</th><th>system</th>"
       "<th>env</th><th>app version</th><th>served</th></tr>";
  for (const auto& c : d.latestConfigRequests) {
    // Four columns here, because the list of single requests also shows the device.
    const std::string query = c.device_id.empty() && c.system.empty() && c.env.empty() && c.app_version.empty()
                                  ? NoParameters(4)
                                  : "<td>" + QueryText(c.device_id) + "</td><td>" + QueryText(c.system) +
                                        "</td><td>" + QueryText(c.env) + "</td><td>" + QueryText(c.app_version) +
                                        "</td>";
    t += "<tr><td>" + TimeText(c.received_ms) + "</td>" + query + "<td>" + HtmlEscape(c.served_version) +
         "</td></tr>";
  }
  return Section("config", "Configuration requests", t + "</table></details>");
}

std::string Health(const DashboardData& d) {
  const DeliveryHealth& h = d.health;
  std::int64_t lost = 0;
  std::string reasons;
  for (const auto& l : h.lost) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    // Device reports supply these counts, so the sum stops at the largest 64-bit value instead of
    // overflowing, which would be undefined for signed integers. The test subtracts so that it
    // cannot overflow itself: with `lost` 5 below the maximum and a count of 10, 10 > 5 and the
    // sum becomes the maximum.
    lost = l.count > kMost - lost ? kMost : lost + l.count;
    // The first reason follows the sentence after a colon and later ones after a dot; with no
    // reasons the sentence ends plainly.
    reasons += (reasons.empty() ? ": " : " · ") + HtmlEscape(l.name) + " " + Num(l.count);
  }
  std::string t =
      "<table class=\"health\">"
      "<tr><th>late beacons</th><td class=\"n\" id=\"health-late\">" + Num(h.late) +
      "</td><td>recorded more than " + Num(kLateBeaconMs / 1000) + " s before their batch was sent</td></tr>"
      "<tr><th>duplicates refused</th><td class=\"n\" id=\"health-duplicates\">" + Num(h.duplicates) +
      "</td><td>beacons posted again (a retried batch) and stored only once</td></tr>"
      "<tr><th>lost on devices</th><td class=\"n\" id=\"health-lost\">" + Num(lost) +
      "</td><td>reported by the devices' telemetry.lost beacons" + reasons + "</td></tr>"
      "<tr><th>missing record numbers</th><td class=\"n\" id=\"health-missing\">" + Num(h.missing) +
      "</td><td>gaps in <b id=\"health-gapped\">" + Num(h.gappedInstallations) + "</b> of " +
      Num(h.installations) + " installations</td></tr>"
      "<tr><th>experiment choices left out</th><td class=\"n\" id=\"health-experiments-left-out\">" +
      Num(h.experimentsLeftOut) + "</td><td>stored with their beacons but not in the readout: past " +
      Num(d.experimentsPerBeacon) + " experiments in one beacon, or a name or value longer than " +
      Num(d.experimentTextBytes) + " bytes</td></tr></table>";
  // The list is left out altogether when no installation has a gap, so no empty table is drawn.
  if (!h.latestGaps.empty()) {
    t += "<details><summary>Installations with gaps, most recently seen first</summary><table><tr>"
         "<th>installation</th><th>records</th><th>stored</th><th>missing</th><th>last seen</th></tr>";
    for (const auto& g : h.latestGaps) {
      t += "<tr class=\"gap\"><td>" + HtmlEscape(g.hostname) + "</td><td class=\"n\">" + Num(g.first_record) + "–" +
           Num(g.last_record) + "</td><td class=\"n\">" + Num(g.beacons) + "</td><td class=\"n\">" +
           Num(g.missing) + "</td><td>" + TimeText(g.last_ms) + "</td></tr>";
    }
    t += "</table></details>";
  }
  return Section("health", "Delivery health", t);
}

}  // namespace

// Gives nothing when the whole list was drawn, so callers can append it without a test. For 100 of
// 340 names it says "Showing 100 of 340" followed by `what`, which goes in as markup and must not
// hold outside text.
std::string Capped(std::size_t drawn, std::size_t total, const std::string& what) {
  if (drawn >= total) return "";
  return "<p class=\"capped\">Showing " + Num(static_cast<std::int64_t>(drawn)) + " of " +
         Num(static_cast<std::int64_t>(total)) + " " + what + ".</p>";
}

// Covers the characters that matter in element text and in quoted attributes, so the result fits
// both places; it does not fit unquoted attributes or script. Other bytes pass through unchanged,
// which keeps UTF-8 sequences whole. Escape once only and after shortening: a second pass would
// turn "&lt;" into "&amp;lt;", and a later cut could split an entity.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The root element must keep the id "main", because the script looks it up both in the fetched
// text and in the open page. The readout sections expect experimentReadout to be filled in
// already; nothing here computes it from the aggregates.
std::string RenderDashboardMain(const DashboardData& d) {
  return "<main id=\"main\"><p class=\"summary\"><b id=\"total\">" + Num(d.totalBeacons) + "</b> beacons from <b>" +
         Num(d.totalDevices) + "</b> devices · as of " + TimeText(d.nowMs) + "</p>" +
         RenderExperimentSummary(d.experimentReadout) + Health(d) + EventsPerMinute(d) +
         "<div class=\"row\">" +
         Section("scores", "Scores of lost levels", Distribution(d.scores, "level.lost scores")) +
         Section("fps", "Frame rate (fps_avg)", Distribution(d.fps, "frame rate")) + "</div>" + RenderExperimentReadout(d.experimentReadout) +
         Experiments(d) +
         Devices(d) + ConfigRequests(d) + LatestBeacons(d) + "</main>";
}

// "devserver: brimple, hello-zembralib": the games it serves, not one fixed name.
std::string PageTitle(const DashboardData& d) {
  // The names are escaped here, so the result is markup that can go straight into both the title
  // element and the heading.
  std::string names;
  for (const auto& app : d.apps) names += (names.empty() ? "" : ", ") + HtmlEscape(app);
  return names.empty() ? "devserver" : "devserver: " + names;
}

// The status text and the pause box sit in the header, outside the main part, so a refresh does
// not reset them. The script tag comes after them because the script looks them up as soon as it
// runs. The page is pieced together from raw literals, and each ends at its first closing
// parenthesis followed by a double quote, so that pair must not occur inside the styles or markup.
std::string RenderDashboardPage(const DashboardData& d) {
  const std::string title = PageTitle(d);
  return R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>)" + title + R"(</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font:14px system-ui,sans-serif;margin:0 1.5em 2em;color:#1d2330;background:#f6f7fa}
header{display:flex;align-items:baseline;gap:1em}h1{font-size:1.4em}h2{font-size:1.05em;margin:.2em 0 .5em}
section{background:#fff;border:1px solid #dde1ea;border-radius:6px;padding:.8em 1em;margin:.8em 0;overflow-x:auto}
.row{display:grid;grid-template-columns:repeat(auto-fit,minmax(420px,1fr));gap:0 .8em}
table{border-collapse:collapse}td,th{padding:.2em .6em;border-bottom:1px solid #eef0f4;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}code{font-size:12px;overflow-wrap:anywhere}
.kvs{max-width:42em;font-size:12px}.kv{display:inline-block;max-width:100%;margin-right:.7em}
.kv .k{color:#667;white-space:nowrap}.kv .v{overflow-wrap:anywhere}summary{cursor:pointer}
table.health th{font-weight:normal;color:#445}
.chart{width:100%;max-width:640px;height:auto}.chart rect,svg rect{fill:#4b7bec}.axis{font-size:10px;fill:#667}
.empty,.null{color:#889}#status{color:#667}
.experiment{margin:.4em 0 1.2em}h3{font-size:1em;margin:.6em 0 .3em;overflow-wrap:anywhere}
table.readout th.arm{min-width:11em;overflow-wrap:anywhere}table.readout td{font-size:12px}
.srm-warning{background:#fde8e8;border:1px solid #e0a0a0;color:#8a1c1c;padding:.4em .6em;border-radius:4px;font-weight:600}
.note{color:#8a5a00}.diff.significant{color:#0a6b2d;font-weight:600}
svg.ci line.ci-bar{stroke:#4b7bec;stroke-width:3}svg.ci rect.ci-mean{fill:#1d2330}svg.ci line.zero{stroke:#99a;stroke-width:1}
.readout-summary td.status{font-weight:600}.status-winner td.status{color:#0a6b2d}.status-split_broken td.status{color:#8a1c1c}
.role{font-weight:normal;font-size:11px}
</style></head><body>
<header><h1>)" + title + R"(</h1><span id="status">refreshes every )" +
         std::to_string(kDashboardRefreshSeconds) +
         R"( s</span><label><input type="checkbox" id="pause"> pause</label></header>
)" + RenderDashboardMain(d) +
         R"(
<script src="/dashboard.js"></script>
</body></html>
)";
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid; initialisation of a local static is thread-safe. The refresh period is joined in as
// milliseconds, from the same constant the page header shows in seconds. Pausing skips the fetch
// while the timer keeps running, so clearing the box resumes at the next tick. A failed fetch only
// changes the status text and leaves the last good content on the page.
const std::string& DashboardScript() {
  static const std::string script = R"(// Replaces the page's main part with a fresh copy every few seconds.
(function () {
  var status = document.getElementById('status');
  var pause = document.getElementById('pause');
  function refresh() {
    if (pause.checked) return;
    fetch('/dashboard?part=main', {cache: 'no-store'})
      .then(function (r) { if (!r.ok) throw new Error('HTTP ' + r.status); return r.text(); })
      .then(function (html) {
        var next = new DOMParser().parseFromString(html, 'text/html').getElementById('main');
        if (next) document.getElementById('main').replaceWith(document.adoptNode(next));
        status.textContent = 'updated ' + new Date().toLocaleTimeString();
      })
      .catch(function (e) { status.textContent = 'cannot reach the devserver (' + e.message + ')'; });
  }
  setInterval(refresh, )" + std::to_string(kDashboardRefreshSeconds * 1000) +
                                    R"();
})();
)";
  return script;
}

// Starts from nothing and allows what the page uses: its script file and the refresh fetch from
// the same origin, and the inline style block. Inline scripts stay blocked, which is why the
// script is a separate resource; moving it into the page would stop it from running. Browsers
// ignore frame-ancestors in a meta element, so the policy has to be sent as a response header.
const char* DashboardContentPolicy() {
  return "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; img-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace devserver
