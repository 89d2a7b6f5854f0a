#pragma once
// The outbox's per-run streams as files: what a stream holds in memory, the
// names and small files of its folder, and the cursor arithmetic shared by
// the live outbox (Outbox.cpp) and the loading of earlier runs
// (OutboxRecovery.cpp). Internal to the outbox.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/telemetry/outbox/Outbox.h"
#include "zembralib/telemetry/outbox/SegmentFile.h"

namespace zembra::outbox {

// A stretch of consecutive beacons of one segment file. A file damaged in
// the middle is several of them, with the ordinals of what was lost between.
struct Segment {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::filesystem::path file;
  std::uint64_t start = sizeof(kSegmentMagic);  // offset of its first record
  // Where the next read starts: the ordinal and its byte offset (0: unknown).
  std::uint64_t readOrdinal = 0;
  std::uint64_t readOffset = 0;
};

struct Stream {
  std::filesystem::path dir;  // empty: memory only
  bool current = false;
  std::shared_ptr<const std::string> commons;  // earlier runs only
  // An earlier run's early stream: the arms its beacons lacked when stored.
  std::shared_ptr<const nlohmann::ordered_json> arms;
  std::vector<Segment> segments;
  std::shared_ptr<SegmentWriter> writer;  // the open segment of a current stream
  bool unsynced = false;
  std::uint64_t acked = 0;    // ordinals below are confirmed or dropped
  std::uint64_t written = 0;  // ordinals below are stored
  // Ordinals between segments that no file holds (an earlier run's damaged
  // or removed files): counted as lost when loaded, then passed over.
  bool holesCounted = false;
  // Loss reports: room of their own, outside the bounds.
  bool reserved = false;
  // A contiguous run of the stream's beacons, held so the sender needs not
  // read them back; for a memory-only stream, all of its waiting beacons.
  std::deque<OutboxEntry> memory;
  std::size_t memoryBytes = 0;
};

namespace streamfiles {

inline constexpr const char* kAckedFile = "acked";
// How many beacons the stream holds (its next ordinal), written when its run
// quits and when a later start first loads it: the count of a lost last
// file, which no later file's name tells.
inline constexpr const char* kEndFile = "end";
// The stretches of ordinals a start found lost and counted ("first end"
// lines), so a start killed before its cursor passed them does not have them
// counted twice, while damage found later is still counted.
inline constexpr const char* kCountedFile = "counted";
// A recorded end this far past the files is damaged: more than a segment of
// the smallest records holds.
inline constexpr std::uint64_t kMaxRecordedEndGap = kMaxSegmentFileBytes / 9;
inline constexpr const char* kCommonsFile = "commons.json";
inline constexpr const char* kArmsFile = "arms.json";
inline constexpr std::size_t kMaxCommonsBytes = 64u * 1024u;

std::string SegmentName(std::uint64_t first);
std::optional<std::uint64_t> SegmentFirst(const std::filesystem::path& file);
void WriteSmallFile(const std::filesystem::path& path, const std::string& text);
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t cap);
void SetAside(const std::filesystem::path& path, const std::filesystem::path& outbox, const std::string& why);
void WithArms(std::string& json, const nlohmann::ordered_json& arms);
void PopMemoryBelow(Stream& s);
void CollectConfirmedSegments(Stream& s, std::vector<std::filesystem::path>& toDelete);
std::uint64_t UnconfirmedBytes(const Stream& s, const Segment& seg);
std::uint64_t Unconfirmed(const Stream& s);
std::uint64_t DropOldest(Stream& s, std::uint64_t n);
std::optional<std::uint64_t> ReadCursor(const std::filesystem::path& file);
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // [first, end)
Ranges Holes(const Stream& s);
Ranges ReadRanges(const std::filesystem::path& file);
std::string RangesText(const Ranges& ranges);
std::uint64_t Overlap(const std::pair<std::uint64_t, std::uint64_t>& range, const Ranges& ranges);

}  // namespace streamfiles
}  // namespace zembra::outbox
