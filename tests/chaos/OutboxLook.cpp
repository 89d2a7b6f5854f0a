/*
 * Counts the records still waiting in an outbox by reading its files directly. For each stream
 * LookAtOutbox finds the ordinal just past the last whole record, from segment names and
 * SegmentRecords, and subtracts the acknowledged cursor that ReadText and Number get from the
 * "acked" file.
 */
#include "tests/chaos/OutboxLook.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace chaos {

namespace fs = std::filesystem;

namespace {

// Text that is empty or does not start with a digit of the base leaves the value at 0, so a
// missing cursor means nothing is acknowledged.
std::int64_t Number(const std::string& text, int base) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, base);
  return value;
}

// Whole records of a segment: an 8-byte magic, then [u32 length][u32 CRC][payload].
std::int64_t SegmentRecords(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 8 || bytes.compare(0, 8, "ZBOXSEG1") != 0) return 0;
  std::size_t at = 8;
  std::int64_t records = 0;
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::size_t>(p[3]) << 24);
    // A record cut off at the end of the file is not counted. The CRC is skipped, not checked.
    if (at + 8 + length > bytes.size()) break;
    at += 8 + length;
    ++records;
  }
  return records;
}

}  // namespace

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

OutboxLook LookAtOutbox(const fs::path& dataDir) {
  OutboxLook look;
  std::error_code ec;
  // With no outbox directory, the error code overload yields an empty loop instead of throwing.
  for (const auto& run : fs::directory_iterator(dataDir / "outbox", ec)) {
    if (run.path().extension() == ".corrupt") {
      look.corrupt.push_back(run.path().filename().string());
      continue;
    }
    if (!run.is_directory()) continue;
    for (const char* name : {"early", "main"}) {
      const fs::path stream = run.path() / name;
      if (!fs::is_directory(stream)) continue;
      const std::int64_t acked = Number(ReadText(stream / "acked"), 10);
      std::int64_t end = 0;
      for (const auto& segment : fs::directory_iterator(stream, ec)) {
        if (segment.path().extension() != ".seg") continue;
        // Directory order is unspecified, so the highest end wins. A segment named 1f with 3 whole
        // records ends at 31 + 3 = 34; a cursor of 30 leaves 4 waiting.
        end = std::max(end, Number(segment.path().stem().string(), 16) + SegmentRecords(segment.path()));
      }
      // Clamped so that a cursor beyond the segments present cannot cancel out another stream's
      // waiting records.
      look.unconfirmed += std::max<std::int64_t>(0, end - acked);
    }
  }
  return look;
}

}  // namespace chaos
