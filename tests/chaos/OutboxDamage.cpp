#include "tests/chaos/OutboxDamage.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/chaos/OutboxLook.h"

namespace chaos {

namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool IsReports(const fs::path& stream) { return stream.filename() == "reports"; }

// Where the library resumes a stream: its cursor; none when it is garbled
// (the library then sends everything again, so counts it makes of damage
// are not ours to predict: such streams are left alone).
std::optional<std::int64_t> Cursor(const fs::path& stream) {
  if (!fs::exists(stream / "acked")) {
    const auto segments = StreamSegments(stream);
    return segments.empty() ? 0 : SegmentFirst(segments.front());
  }
  return ReadNumber(stream / "acked");
}

// The count a loss report carried, when the payload is one.
std::int64_t ReportCount(const std::string& payload) {
  const nlohmann::json beacon = nlohmann::json::parse(payload.substr(1), nullptr, false);
  if (!beacon.is_object() || beacon.value("event", "") != "telemetry.lost") return 0;
  const nlohmann::json data = nlohmann::json::parse(beacon.value("data", "{}"), nullptr, false);
  return data.is_object() ? data.value("count", std::int64_t{0}) : 0;
}

std::int64_t RecordNum(const std::string& payload) {
  const nlohmann::json beacon = nlohmann::json::parse(payload.substr(1), nullptr, false);
  return beacon.is_object() ? beacon.value("record_num", std::int64_t{-1}) : -1;
}

// The record numbers of a segment's records from `from` to `to` that are not yet confirmed.
void AddUnsent(std::vector<std::int64_t>& to, const fs::path& segment, const SegmentRecords& records, std::size_t from,
               std::size_t end, std::int64_t cursor) {
  for (std::size_t i = from; i < end && i < records.payloads.size(); ++i)
    if (SegmentFirst(segment) + static_cast<std::int64_t>(i) >= cursor && records.intact[i])
      to.push_back(RecordNum(records.payloads[i]));
}

// The counts of the loss reports among a segment's records from `from` on
// that are not yet confirmed.
std::int64_t UnsentReportCounts(const fs::path& segment, const SegmentRecords& records, std::size_t from,
                                std::int64_t cursor) {
  std::int64_t counts = 0;
  // A record damaged before was counted then.
  for (std::size_t i = from; i < records.payloads.size(); ++i)
    if (SegmentFirst(segment) + static_cast<std::int64_t>(i) >= cursor && records.intact[i])
      counts += ReportCount(records.payloads[i]);
  return counts;
}

template <typename T>
const T& Pick(const std::vector<T>& from, std::mt19937_64& random) {
  return from[random() % from.size()];
}

}  // namespace

Damage DamageOutbox(const fs::path& dataDir, std::mt19937_64& random) {
  Damage damage;
  std::vector<fs::path> streams;  // with a cursor the library reads, and segments
  for (const fs::path& stream : OutboxStreams(dataDir))
    if (Cursor(stream) && !StreamSegments(stream).empty()) streams.push_back(stream);
  const int kind = static_cast<int>(random() % 7);
  if (kind == 2) {
    // A garbled cursor: what it counted as confirmed is sent again.
    std::vector<fs::path> cursors;
    for (const fs::path& stream : OutboxStreams(dataDir))
      if (fs::exists(stream / "acked")) cursors.push_back(stream / "acked");
    if (cursors.empty()) return damage;
    std::ofstream(Pick(cursors, random), std::ios::trunc) << "#" << random() % 1000;
    damage.what = "a garbled cursor";
    return damage;
  }
  if (kind == 6) {
    // A run without its commons: its unsent beacons are counted lost, but
    // not the counts its unsent loss reports carried.
    std::vector<fs::path> runs;
    for (const fs::path& stream : streams) {
      const fs::path run = stream.parent_path();
      bool cursorsRead = true;
      for (const fs::path& other : OutboxStreams(dataDir))
        if (other.parent_path() == run && !Cursor(other)) cursorsRead = false;
      if (cursorsRead && fs::exists(run / "commons.json")) runs.push_back(run);
    }
    if (runs.empty()) return damage;
    const fs::path run = Pick(runs, random);
    for (const fs::path& segment : StreamSegments(run / "reports"))
      damage.unreportedBound += UnsentReportCounts(segment, ReadSegmentRecords(segment), 0, *Cursor(run / "reports"));
    for (const fs::path& stream : OutboxStreams(dataDir)) {
      if (stream.parent_path() != run) continue;
      for (const fs::path& segment : StreamSegments(stream)) {
        const SegmentRecords records = ReadSegmentRecords(segment);
        AddUnsent(damage.countedLost, segment, records, 0, records.payloads.size(), *Cursor(stream));
      }
    }
    fs::remove(run / "commons.json");
    damage.what = "a run's commons missing";
    damage.setAside = 1;
    return damage;
  }
  if (streams.empty()) return damage;
  const fs::path stream = Pick(streams, random);
  const std::int64_t cursor = *Cursor(stream);
  const std::vector<fs::path> segments = StreamSegments(stream);
  if (kind == 3) {
    // The cursor moved forward to a valid number: the beacons it passes
    // look confirmed, and nothing can tell they were not.
    if (IsReports(stream)) return damage;
    const fs::path last = segments.back();
    const std::int64_t end = SegmentFirst(last) + static_cast<std::int64_t>(ReadSegmentRecords(last).offsets.size());
    if (end <= cursor) return damage;
    const std::int64_t moved = cursor + 1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(end - cursor));
    std::ofstream(stream / "acked", std::ios::trunc) << moved;
    damage.what = "a cursor moved forward";
    damage.unreportedBound = moved - cursor;
    return damage;
  }
  if (kind == 4 || kind == 5) {
    // The stream's last segment deleted, or made unreadable (a bad magic):
    // counted exactly once the stream's end is recorded.
    const fs::path last = segments.back();
    const SegmentRecords records = ReadSegmentRecords(last);
    std::int64_t unsent = records.tornTail ? 1 : 0;
    for (std::size_t i = 0; i < records.offsets.size(); ++i)
      if (SegmentFirst(last) + static_cast<std::int64_t>(i) >= cursor && records.intact[i]) ++unsent;
    if (!fs::exists(stream / "end")) {
      damage.unreportedBound += unsent;
    } else {
      AddUnsent(damage.countedLost, last, records, 0, records.payloads.size(), cursor);
    }
    damage.unreportedBound += UnsentReportCounts(last, records, 0, cursor);
    if (kind == 4) {
      fs::remove(last);
      damage.what = "a last segment deleted";
    } else {
      std::string bytes = Bytes(last);
      bytes[7] = '9';
      Put(last, bytes);
      damage.what = "a last segment unreadable";
      damage.setAside = 1;
    }
    return damage;
  }
  const fs::path file = Pick(segments, random);
  const SegmentRecords records = ReadSegmentRecords(file);
  if (records.offsets.empty()) return damage;
  std::string bytes = Bytes(file);
  if (kind == 0) {
    // A flipped bit inside one record's beacon: that record alone is lost.
    const std::size_t record = random() % records.offsets.size();
    bytes[records.offsets[record] + 8 + 2 + random() % 8] ^= static_cast<char>(1u << (random() % 8));
    Put(file, bytes);
    damage.what = "a flipped bit mid-file";
    AddUnsent(damage.countedLost, file, records, record, record + 1, cursor);
    damage.unreportedBound = UnsentReportCounts(file, records, record, cursor) -
                             UnsentReportCounts(file, records, record + 1, cursor);
    return damage;
  }
  // The file's last record cut in the middle, as a disk that lost its tail
  // (not a file a kill cut already: that record is the kill's).
  if (records.tornTail) return damage;
  fs::resize_file(file, records.offsets.back() + 8 + 4);
  damage.what = "a segment cut mid-record";
  AddUnsent(damage.countedLost, file, records, records.offsets.size() - 1, records.offsets.size(), cursor);
  damage.unreportedBound = UnsentReportCounts(file, records, records.offsets.size() - 1, cursor);
  return damage;
}

}  // namespace chaos
