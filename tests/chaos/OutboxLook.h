#pragma once
// An installation's outbox read from outside, the way the chaos test judges
// whether a clean run emptied it: per stream (outbox/<run>/early|main|reports),
// the whole records of its segment files (named after the ordinal of their
// first record, in hex) past its "acked" cursor are still waiting. A file the
// library set aside as unreadable ends in ".corrupt".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace chaos {

struct OutboxLook {
  std::int64_t unconfirmed = 0;
  std::vector<std::string> corrupt;
};

OutboxLook LookAtOutbox(const std::filesystem::path& dataDir);

// The records of a segment file as its framing shows them (an 8-byte magic,
// then [u32 length][u32 CRC][payload], the payload a flag byte and the
// beacon's JSON), checksums not checked.
struct SegmentRecords {
  bool ours = false;                 // the magic is the outbox's
  std::vector<std::size_t> offsets;  // of each whole record
  std::vector<std::string> payloads;
  std::vector<bool> intact;  // its CRC holds
  bool tornTail = false;  // bytes after the last whole record: a write cut short
};
SegmentRecords ReadSegmentRecords(const std::filesystem::path& file);

// The stream folders of the outbox (not set aside), and the segments of one, oldest first.
std::vector<std::filesystem::path> OutboxStreams(const std::filesystem::path& dataDir);
std::vector<std::filesystem::path> StreamSegments(const std::filesystem::path& stream);
// The ordinal of a segment's first record, from its name.
std::int64_t SegmentFirst(const std::filesystem::path& segment);

// The record numbers of the beacons waiting past their stream's cursor, with
// how many copies wait (two when a kill came between activation's copy of
// the early beacons into main and their leaving the early stream); a run
// without its commons holds none (the next start sets it aside).
std::map<std::int64_t, int> WaitingRecordNumbers(const std::filesystem::path& dataDir);

// The segments whose last record was cut short.
std::set<std::string> TornSegments(const std::filesystem::path& dataDir);

// A small file's text without its trailing white space; empty when it is missing.
std::string ReadText(const std::filesystem::path& file);
// A small file that holds a whole number of 0 or more; none when it is missing or holds anything else.
std::optional<std::int64_t> ReadNumber(const std::filesystem::path& file);

}  // namespace chaos
