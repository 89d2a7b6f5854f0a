/*
 * Folds beacons into per-key counts held in memory, then writes the net counts with one InsertRows
 * call per summary table. Add covers minutes, events, scores, fps and sessions; it leaves
 * experiments, delivery and lost alone, so whoever builds the changes fills those directly.
 * WriteSummaryChanges adds the counts to the stored ones, and DropEmptySummaryRows then deletes
 * rows that have come down to zero.
 */
#include "tools/devserver/SummaryChanges.h"

#include <algorithm>
#include <vector>

namespace devserver {

namespace {

// Makes a view, not a copy: the strings passed here are keys inside `changes`, which must stay
// unmodified while its rows are written.
SqlParam Text(const std::string& s) { return std::string_view(s); }

}  // namespace

// Both ends count: first 5, last 9 and stored 3 give a span of 5 and 2 missing.
std::int64_t MissingRecords(std::int64_t first, std::int64_t last, std::int64_t stored) {
  // Any two 64-bit numbers: the span is computed in 128 bits.
  const __int128 span = static_cast<__int128>(last) - first + 1;
  const __int128 missing = span - stored;
  // More records stored than the span holds counts as none missing, not as a negative number that
  // would lower a sum.
  if (missing <= 0) return 0;
  return missing > kMaxCountedMissing ? kMaxCountedMissing : static_cast<std::int64_t>(missing);
}

// A beacon added with +1 and again with -1 nets to zero but leaves its keys in the maps, which is
// why the writer skips zero counts.
void SummaryChanges::Add(const Beacon& b, int sign) {
  minutes[{MinuteOf(b.time_ms), b.event}] += sign;
  events[b.event] += sign;
  // A beacon without a score counts in no score row, while a score of 0 counts under key 0; fps
  // works the same way.
  if (b.score) scores[*b.score] += sign;
  if (b.fpsAvg) fps[*b.fpsAvg] += sign;
  sessions[{b.device_id, b.run_num, b.session_num}] += sign;
}

void WriteSummaryChanges(SqlConnection& c, const SummaryChanges& changes, std::int64_t seenMs) {
  std::vector<SqlParam> p;
  for (const auto& [key, n] : changes.minutes) {
    // `p` is one flat list, row after row, so the values pushed here must match the column list
    // and the 3 below in number and order.
    if (n) p.insert(p.end(), {key.first, Text(key.second), n});
  }
  c.InsertRows("INSERT INTO event_minutes (minute, event, count)", 3, p,
               "ON CONFLICT (minute, event) DO UPDATE SET count = event_minutes.count + excluded.count");
  p.clear();
  for (const auto& [event, n] : changes.events) {
    if (n) p.insert(p.end(), {Text(event), n});
  }
  c.InsertRows("INSERT INTO event_counts (event, count)", 2, p,
               "ON CONFLICT (event) DO UPDATE SET count = event_counts.count + excluded.count");
  p.clear();
  for (const auto& [score, n] : changes.scores) {
    if (n) p.insert(p.end(), {score, n});
  }
  c.InsertRows("INSERT INTO score_counts (score, count)", 2, p,
               "ON CONFLICT (score) DO UPDATE SET count = score_counts.count + excluded.count");
  p.clear();
  for (const auto& [value, n] : changes.fps) {
    if (n) p.insert(p.end(), {value, n});
  }
  c.InsertRows("INSERT INTO fps_counts (fps, count)", 2, p,
               "ON CONFLICT (fps) DO UPDATE SET count = fps_counts.count + excluded.count");
  p.clear();
  for (const auto& [name, value, device] : changes.experiments) {
    // These rows carry no count: a repeated triple changes nothing, so first_ms keeps the time of
    // the first write.
    p.insert(p.end(), {Text(name), Text(value), Text(device), seenMs});
  }
  c.InsertRows("INSERT INTO experiment_devices (experiment, value, device_id, first_ms)", 4, p,
               "ON CONFLICT (experiment, value, device_id) DO NOTHING");
  p.clear();
  for (const auto& [key, n] : changes.sessions) {
    // seenMs fills both first_ms and last_ms of a new row. An existing row keeps its first_ms, and
    // its last_ms only moves forward, even if an older batch is written later.
    if (n) p.insert(p.end(), {Text(std::get<0>(key)), std::get<1>(key), std::get<2>(key), n, seenMs, seenMs});
  }
  c.InsertRows("INSERT INTO device_runs (device_id, run_num, session_num, beacons, first_ms, last_ms)", 6, p,
               "ON CONFLICT (device_id, run_num, session_num) DO UPDATE SET"
               " beacons = device_runs.beacons + excluded.beacons,"
               " last_ms = CASE WHEN excluded.last_ms > device_runs.last_ms"
               " THEN excluded.last_ms ELSE device_runs.last_ms END");
  // The delivery figures change rarely (a late beacon, a duplicate, a gap
  // opened or closed), so most batches write none of these shared rows.
  p.clear();
  for (const auto& [name, n] : changes.delivery) {
    if (n) p.insert(p.end(), {Text(name), n});
  }
  c.InsertRows("INSERT INTO delivery_counts (name, count)", 2, p,
               "ON CONFLICT (name) DO UPDATE SET count = delivery_counts.count + excluded.count");
  p.clear();
  for (const auto& [reason, n] : changes.lost) {
    if (n) p.insert(p.end(), {Text(reason), n});
  }
  c.InsertRows("INSERT INTO lost_counts (reason, count)", 2, p,
               "ON CONFLICT (reason) DO UPDATE SET count = lost_counts.count + excluded.count");
}

// A delivery_counts row stays even at zero, and experiment_devices has no count to test.
void DropEmptySummaryRows(SqlConnection& c) {
  for (const char* sql : {"DELETE FROM event_minutes WHERE count <= 0", "DELETE FROM event_counts WHERE count <= 0",
                          "DELETE FROM score_counts WHERE count <= 0", "DELETE FROM fps_counts WHERE count <= 0",
                          "DELETE FROM device_runs WHERE beacons <= 0", "DELETE FROM lost_counts WHERE count <= 0"}) {
    c.Execute(sql);
  }
}

}  // namespace devserver
