#include "zembralib/telemetry/outbox/OutboxStream.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"

namespace zembra::outbox::streamfiles {

std::string SegmentName(std::uint64_t first) {
  char name[32];
  std::snprintf(name, sizeof(name), "%016llx.seg", static_cast<unsigned long long>(first));
  return name;
}

std::optional<std::uint64_t> SegmentFirst(const std::filesystem::path& file) {
  if (file.extension() != ".seg") return std::nullopt;
  const std::string stem = file.stem().string();
  if (stem.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), value, 16);
  if (ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return value;
}

// The cursors and the commons, written whole through a rename. Not synced:
// a lost cursor only sends confirmed beacons again, and the collector keeps
// one copy.
void WriteSmallFile(const std::filesystem::path& path, const std::string& text) {
  engine::WriteFileAtomically(path, text, engine::FileSync::KernelOnly);
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(cap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  if (got > cap) return std::nullopt;
  text.resize(got);
  return text;
}

// A damaged file or run folder goes to the outbox folder's top level, where
// no later start reads it again and no clean-up removes it.
void SetAside(const std::filesystem::path& path, const std::filesystem::path& outbox, const std::string& why) {
  std::error_code ec;
  std::string name = std::filesystem::relative(path, outbox, ec).string();
  if (ec || name.empty()) name = path.filename().string();
  std::replace(name.begin(), name.end(), '/', '.');
  const std::filesystem::path aside = outbox / (name + ".corrupt");
  std::filesystem::remove_all(aside, ec);
  std::filesystem::rename(path, aside, ec);
  engine::Log::Warning("The telemetry outbox's " + path.string() + " " + why + "; kept aside as " + aside.string());
}

// An early beacon stored without its arms gets its run's first ones.
void WithArms(std::string& json, const nlohmann::ordered_json& arms) {
  if (json.find("\"experiments\":null") == std::string::npos) return;
  nlohmann::ordered_json beacon = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!beacon.is_object() || !beacon.value("experiments", nlohmann::ordered_json()).is_null()) return;
  beacon["experiments"] = arms["experiments"];
  beacon["config_ver"] = arms["config_ver"];
  json = beacon.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void PopMemoryBelow(Stream& s) {
  while (!s.memory.empty() && s.memory.front().ordinal < s.acked) {
    s.memoryBytes -= s.memory.front().json.size();
    s.memory.pop_front();
  }
}

// Segments wholly below the cursor, except the one still being written.
void CollectConfirmedSegments(Stream& s, std::vector<std::filesystem::path>& toDelete) {
  auto it = s.segments.begin();
  while (it != s.segments.end() && it->first + it->count <= s.acked) {
    if (s.writer && s.writer->file() == it->file) break;
    const std::filesystem::path file = it->file;
    it = s.segments.erase(it);
    // A damaged file is several stretches: it goes with its last.
    if (it == s.segments.end() || it->file != file) toDelete.push_back(file);
  }
}

// The bytes of a stretch that are not yet confirmed (all of them unless the
// reading position tells where the cursor lies in it).
std::uint64_t UnconfirmedBytes(const Stream& s, const Segment& seg) {
  if (seg.first + seg.count <= s.acked) return 0;
  if (seg.first < s.acked && seg.readOrdinal == s.acked && seg.readOffset > seg.start) {
    return seg.bytes - std::min(seg.bytes, seg.readOffset - seg.start);
  }
  return seg.bytes;
}

// Beacons of the stream not yet confirmed, holes passed over.
std::uint64_t Unconfirmed(const Stream& s) {
  if (!s.holesCounted) return s.written - s.acked;
  std::uint64_t n = 0;
  for (const Segment& seg : s.segments) {
    const std::uint64_t end = seg.first + seg.count;
    if (end > s.acked) n += end - std::max(seg.first, s.acked);
  }
  return n;
}

// Moves the cursor past `n` beacons (and the holes among them); returns how
// many beacons it passed.
std::uint64_t DropOldest(Stream& s, std::uint64_t n) {
  if (!s.holesCounted) {
    n = std::min(n, s.written - s.acked);
    s.acked += n;
    return n;
  }
  std::uint64_t dropped = 0;
  for (const Segment& seg : s.segments) {
    if (dropped == n) break;
    const std::uint64_t end = seg.first + seg.count;
    if (end <= s.acked) continue;
    const std::uint64_t from = std::max(seg.first, s.acked);
    const std::uint64_t take = std::min(n - dropped, end - from);
    dropped += take;
    s.acked = from + take;
  }
  if (dropped < n) s.acked = s.written;
  return dropped;
}

std::optional<std::uint64_t> ReadCursor(const std::filesystem::path& file) {
  const auto text = ReadSmallFile(file, 64);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}


// The ordinals between the cursor and the end that no stretch holds.
Ranges Holes(const Stream& s) {
  Ranges holes;
  std::uint64_t at = s.acked;
  for (const Segment& seg : s.segments) {
    if (seg.first > at) holes.emplace_back(at, seg.first);
    at = std::max(at, seg.first + seg.count);
  }
  if (s.written > at) holes.emplace_back(at, s.written);
  return holes;
}

Ranges ReadRanges(const std::filesystem::path& file) {
  Ranges ranges;
  const auto text = ReadSmallFile(file, 64u * 1024u);
  if (!text) return ranges;
  std::istringstream in(*text);
  std::uint64_t first = 0, end = 0;
  while (in >> first >> end)
    if (first < end) ranges.emplace_back(first, end);
  return ranges;
}

std::string RangesText(const Ranges& ranges) {
  std::string text;
  for (const auto& [first, end] : ranges) text += std::to_string(first) + " " + std::to_string(end) + "\n";
  return text;
}

// How many ordinals of `range` the ranges cover (they do not overlap each other).
std::uint64_t Overlap(const std::pair<std::uint64_t, std::uint64_t>& range, const Ranges& ranges) {
  std::uint64_t n = 0;
  for (const auto& [first, end] : ranges) {
    const std::uint64_t from = std::max(first, range.first), to = std::min(end, range.second);
    if (from < to) n += to - from;
  }
  return n;
}


}  // namespace zembra::outbox::streamfiles
