/*
 * Works out from the files on disk which outbox records still wait. StreamSegments lists a
 * stream's files, ReadSegmentRecords splits one into records, and SegmentFirst turns its name into
 * an ordinal, so record i of a file stands at first + i in the stream. The functions that look at
 * a whole data folder set those ordinals against the number in "acked": lower ones are confirmed.
 * Nothing here writes, and a folder that cannot be opened counts as empty.
 */
#include "tests/chaos/OutboxLook.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

namespace chaos {

namespace fs = std::filesystem;

namespace {

// The standard CRC-32 (bit by bit: the test reads a few MB).
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

SegmentRecords ReadSegmentRecords(const fs::path& file) {
  SegmentRecords out;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A short file or another magic returns with `ours` and `tornTail` both false, so an unreadable
  // file is not taken for a torn one.
  if (bytes.size() < 8 || bytes.compare(0, 8, "ZBOXSEG1") != 0) return out;
  out.ours = true;
  std::size_t at = 8;
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // Little-endian; the top byte is widened first, because shifted as an int it could reach the
    // sign bit.
    const std::size_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::size_t>(p[3]) << 24);
    // In a 100-byte file, a record at 8 with length 20 ends at 36; if the next claims 60 it would
    // need 104 bytes, so the walk stops at 36 and the tail is torn.
    if (length == 0 || at + 8 + length > bytes.size()) break;
    out.offsets.push_back(at);
    out.payloads.push_back(bytes.substr(at + 8, length));
    const std::uint32_t crc = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
    // A bad checksum only marks the record and the walk goes on, which keeps the three vectors
    // aligned by index.
    out.intact.push_back(Crc32(out.payloads.back()) == crc);
    at += 8 + length;
  }
  out.tornTail = at < bytes.size();
  return out;
}

std::vector<fs::path> OutboxStreams(const fs::path& dataDir) {
  std::vector<fs::path> streams;
  std::error_code ec;
  for (const auto& run : fs::directory_iterator(dataDir / "outbox", ec)) {
    if (run.path().extension() == ".corrupt" || !run.is_directory()) continue;
    for (const char* name : {"early", "main", "reports"})
      if (fs::is_directory(run.path() / name)) streams.push_back(run.path() / name);
  }
  // Directory order is unspecified; sorting lets the same random index pick the same stream from
  // the same folders.
  std::sort(streams.begin(), streams.end());
  return streams;
}

std::int64_t SegmentFirst(const fs::path& segment) {
  const std::string stem = segment.stem().string();
  std::int64_t value = 0;
  // Hex: a stem of "1f" gives 31, and one that does not start with a hex digit leaves 0.
  std::from_chars(stem.data(), stem.data() + stem.size(), value, 16);
  return value;
}

std::vector<fs::path> StreamSegments(const fs::path& stream) {
  std::vector<fs::path> segments;
  std::error_code ec;
  for (const auto& segment : fs::directory_iterator(stream, ec))
    if (segment.path().extension() == ".seg" && segment.is_regular_file()) segments.push_back(segment.path());
  // This is text order, which matches ordinal order only while names have equally many digits: "9"
  // would sort after "10".
  std::sort(segments.begin(), segments.end());
  return segments;
}

std::set<std::string> TornSegments(const fs::path& dataDir) {
  std::set<std::string> torn;
  for (const fs::path& stream : OutboxStreams(dataDir))
    for (const fs::path& segment : StreamSegments(stream))
      if (ReadSegmentRecords(segment).tornTail) torn.insert(segment.string());
  return torn;
}

std::map<std::int64_t, int> WaitingRecordNumbers(const fs::path& dataDir) {
  std::map<std::int64_t, int> numbers;
  for (const fs::path& stream : OutboxStreams(dataDir)) {
    // A run without its commons is set aside at the next start: not waiting.
    if (!fs::exists(stream.parent_path() / "commons.json")) continue;
    // A missing or garbled cursor counts as 0, so the whole stream waits.
    const std::int64_t acked = ReadNumber(stream / "acked").value_or(0);
    for (const fs::path& segment : StreamSegments(stream)) {
      const SegmentRecords records = ReadSegmentRecords(segment);
      for (std::size_t i = 0; i < records.payloads.size(); ++i) {
        // A damaged record waits no more: the library counted it lost.
        if (SegmentFirst(segment) + static_cast<std::int64_t>(i) < acked || !records.intact[i]) continue;
        // Skips the flag byte; a payload is never empty, as the reader stops at length 0. Bad JSON
        // gives a non-object here, not an exception.
        const nlohmann::json beacon = nlohmann::json::parse(records.payloads[i].substr(1), nullptr, false);
        if (beacon.is_object() && beacon.contains("record_num")) ++numbers[beacon.value("record_num", std::int64_t{-1})];
      }
    }
  }
  return numbers;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::optional<std::int64_t> ReadNumber(const fs::path& file) {
  const std::string text = ReadText(file);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number, so "12x" or the "#5" of a garbled cursor gives none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

OutboxLook LookAtOutbox(const fs::path& dataDir) {
  OutboxLook look;
  std::error_code ec;
  for (const auto& run : fs::directory_iterator(dataDir / "outbox", ec))
    if (run.path().extension() == ".corrupt") look.corrupt.push_back(run.path().filename().string());
  for (const fs::path& stream : OutboxStreams(dataDir)) {
    const std::int64_t acked = ReadNumber(stream / "acked").value_or(0);
    std::int64_t end = 0;
    for (const fs::path& segment : StreamSegments(stream))
      end = std::max(end, SegmentFirst(segment) + static_cast<std::int64_t>(ReadSegmentRecords(segment).offsets.size()));
    // A segment starting at 16 with 5 records ends at 21, so a cursor of 18 leaves 3. The floor of
    // 0 keeps a cursor past the end from hiding another stream's records.
    look.unconfirmed += std::max<std::int64_t>(0, end - acked);
  }
  return look;
}

}  // namespace chaos
