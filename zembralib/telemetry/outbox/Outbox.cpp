#include "zembralib/telemetry/outbox/Outbox.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/AtomicFile.h"

namespace zembra::outbox {

struct Segment {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::filesystem::path file;
  // Where the next read starts: the ordinal and its byte offset (0: unknown).
  std::uint64_t readOrdinal = 0;
  std::uint64_t readOffset = 0;
};

struct Stream {
  std::filesystem::path dir;  // empty: memory only
  bool current = false;
  std::shared_ptr<const std::string> commons;  // earlier runs only
  std::vector<Segment> segments;
  std::shared_ptr<SegmentWriter> writer;  // the open segment of a current stream
  bool unsynced = false;
  std::uint64_t acked = 0;    // ordinals below are confirmed or dropped
  std::uint64_t written = 0;  // ordinals below are stored
  // A contiguous run of the stream's beacons, held so the sender needs not
  // read them back; for a memory-only stream, all of its waiting beacons.
  std::deque<OutboxEntry> memory;
  std::size_t memoryBytes = 0;
};

namespace {

constexpr const char* kAckedFile = "acked";
constexpr const char* kCommonsFile = "commons.json";
constexpr std::size_t kMaxCommonsBytes = 64u * 1024u;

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
    toDelete.push_back(it->file);
    it = s.segments.erase(it);
  }
}

std::shared_ptr<Stream> LoadStream(const std::filesystem::path& dir, const std::filesystem::path& outbox,
                                   std::shared_ptr<const std::string> commons, OutboxLosses& losses) {
  auto stream = std::make_shared<Stream>();
  stream->dir = dir;
  stream->commons = std::move(commons);
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (const auto first = SegmentFirst(entry.path())) files.emplace_back(*first, entry.path());
  }
  std::sort(files.begin(), files.end());
  if (const auto acked = ReadSmallFile(dir / kAckedFile, 64)) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(acked->data(), acked->data() + acked->size(), value);
    if (error == std::errc()) stream->acked = value;
  }
  for (const auto& [first, file] : files) {
    const SegmentScan scan = ScanSegment(file);
    if (!scan.readable) {
      SetAside(file, outbox, "is not a readable outbox segment");
      continue;
    }
    if (scan.tornTail) {
      engine::Log::Warning("The telemetry outbox's " + file.string() +
                           " ends in a damaged record (the program was stopped while writing it); "
                           "the " + std::to_string(scan.records) + " records before it are kept");
      std::filesystem::resize_file(file, scan.goodBytes, ec);
      ++losses.torn;
    }
    // Beacons between two segments cannot be numbered again: a segment that
    // starts below the end of the one before it holds what the earlier one
    // already counted.
    const std::uint64_t start = std::max(first, stream->written);
    stream->segments.push_back(Segment{start, scan.records - std::min(scan.records, start - first), scan.goodBytes, file});
    stream->written = start + stream->segments.back().count;
  }
  if (!stream->segments.empty()) stream->acked = std::max(stream->acked, stream->segments.front().first);
  stream->acked = std::min(stream->acked, stream->written);
  return stream;
}

}  // namespace

Outbox::Outbox(std::filesystem::path folder, std::string runKey, OutboxLimits limits)
    : folder_(std::move(folder)), runFolder_(folder_.empty() ? std::filesystem::path() : folder_ / runKey),
      limits_(limits) {
  diskOk_ = !folder_.empty();
}

Outbox::~Outbox() = default;

void Outbox::LoadEarlierRuns() {
  if (folder_.empty()) return;
  std::vector<std::filesystem::path> runs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::filesystem::path& path = entry.path();
    if (path == runFolder_ || !entry.is_directory(ec)) continue;
    if (path.extension() == ".corrupt") continue;
    runs.push_back(path);
  }
  std::sort(runs.begin(), runs.end());
  std::vector<std::shared_ptr<Stream>> loaded;
  OutboxLosses losses;
  for (const std::filesystem::path& run : runs) {
    const auto commonsText = ReadSmallFile(run / kCommonsFile, kMaxCommonsBytes);
    bool commonsOk = false;
    if (commonsText) {
      try {
        commonsOk = nlohmann::ordered_json::parse(*commonsText).is_object();
      } catch (...) {
      }
    }
    if (!commonsOk) {
      if (!std::filesystem::exists(run / kCommonsFile, ec) && !std::filesystem::exists(run / "main", ec) &&
          !std::filesystem::exists(run / "early", ec)) {
        std::filesystem::remove_all(run, ec);  // a run that stored nothing
      } else {
        SetAside(run, folder_, "has no readable commons record, so its beacons cannot be sent");
      }
      continue;
    }
    auto commons = std::make_shared<const std::string>(*commonsText);
    std::size_t kept = 0;
    for (const char* name : {"early", "main"}) {
      if (!std::filesystem::is_directory(run / name, ec)) continue;
      auto stream = LoadStream(run / name, folder_, commons, losses);
      if (stream->acked < stream->written) {
        loaded.push_back(std::move(stream));
        ++kept;
      } else {
        std::filesystem::remove_all(run / name, ec);
      }
    }
    if (kept == 0) std::filesystem::remove_all(run, ec);
  }
  std::vector<std::filesystem::path> toDelete;
  {
    std::lock_guard lock(mutex_);
    streams_.insert(streams_.begin(), loaded.begin(), loaded.end());
    losses_.torn += losses.torn;
    EnforceBounds(toDelete);
  }
  for (const auto& file : toDelete) std::filesystem::remove(file, ec);
  const std::uint64_t waiting = Waiting();
  if (waiting > 0) {
    engine::Log::Info(std::to_string(waiting) + " beacons of earlier runs wait in the telemetry outbox");
  }
}

void Outbox::DiskFailed(const std::string& reason) {
  diskOk_ = false;
  if (warnedDisk_) return;
  warnedDisk_ = true;
  engine::Log::Warning("The telemetry outbox cannot be kept on disk (" + reason +
                       "): beacons wait in memory only and are lost if the program ends before they are sent");
}

std::shared_ptr<Stream> Outbox::OpenStream(bool early) {
  auto stream = std::make_shared<Stream>();
  stream->current = true;
  if (diskOk_) {
    const std::filesystem::path dir = runFolder_ / (early ? "early" : "main");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      DiskFailed("cannot create " + dir.string() + ": " + ec.message());
    } else {
      stream->dir = dir;
    }
  }
  // Early beacons go before the main ones of the same run.
  if (early && main_) {
    streams_.insert(std::find(streams_.begin(), streams_.end(), main_), stream);
  } else {
    streams_.push_back(stream);
  }
  return stream;
}

std::shared_ptr<Stream> Outbox::CurrentStream(bool early) {
  std::shared_ptr<Stream>& slot = early ? early_ : main_;
  // A stream whose files failed goes on as a new, memory-only stream after it.
  if (!slot || (!diskOk_ && !slot->dir.empty())) slot = OpenStream(early);
  return slot;
}

void Outbox::Append(bool early, std::vector<std::pair<std::string, bool>> beacons) {
  if (beacons.empty()) return;
  std::vector<std::filesystem::path> toDelete;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Stream> s = CurrentStream(early);
    if (!s->dir.empty()) {
      try {
        // Frame the whole group, then one write a segment.
        std::string framed;
        std::size_t from = 0;
        while (from < beacons.size()) {
          if (!s->writer || s->writer->size() >= limits_.segmentBytes) {
            if (s->writer) s->unsynced = true;  // its last bytes are synced with the group
            const std::filesystem::path file = s->dir / SegmentName(s->written);
            auto writer = std::make_shared<SegmentWriter>(file);
            if (!s->writer) SyncFolder(s->dir.parent_path());
            s->writer = std::move(writer);
            s->segments.push_back(Segment{s->written, 0, s->writer->size(), file});
          }
          framed.clear();
          std::size_t to = from;
          while (to < beacons.size() && s->writer->size() + framed.size() < limits_.segmentBytes) {
            AppendFramed(framed, beacons[to].first, beacons[to].second);
            ++to;
          }
          s->writer->Append(framed);
          Segment& segment = s->segments.back();
          segment.count += to - from;
          segment.bytes = s->writer->size();
          for (std::size_t i = from; i < to; ++i) {
            const std::uint64_t ordinal = s->written++;
            const bool contiguous = s->memory.empty() ? s->acked == ordinal : s->memory.back().ordinal + 1 == ordinal;
            if (contiguous && s->memoryBytes + beacons[i].first.size() <= limits_.memoryBytes) {
              s->memoryBytes += beacons[i].first.size();
              s->memory.push_back(OutboxEntry{ordinal, std::move(beacons[i].first), beacons[i].second});
            }
          }
          s->unsynced = true;
          from = to;
        }
        beacons.erase(beacons.begin(), beacons.begin() + static_cast<std::ptrdiff_t>(from));
      } catch (const std::exception& e) {
        DiskFailed(e.what());
        s = CurrentStream(early);
      }
    }
    if (s->dir.empty()) {
      for (auto& [json, asInfo] : beacons) {
        s->memoryBytes += json.size();
        s->memory.push_back(OutboxEntry{s->written++, std::move(json), asInfo});
      }
    }
    EnforceBounds(toDelete);
  }
  std::error_code ec;
  for (const auto& file : toDelete) std::filesystem::remove(file, ec);
}

void Outbox::SetCommons(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (text == commonsText_ || !diskOk_) return;
  try {
    std::error_code ec;
    std::filesystem::create_directories(runFolder_, ec);
    if (ec) throw engine::Error("cannot create " + runFolder_.string() + ": " + ec.message());
    WriteSmallFile(runFolder_ / kCommonsFile, text);
    commonsText_ = text;
  } catch (const std::exception& e) {
    DiskFailed(e.what());
  }
}

void Outbox::Sync() {
  std::vector<std::shared_ptr<SegmentWriter>> writers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_) {
      if (s->current && s->writer && s->unsynced) {
        writers.push_back(s->writer);
        s->unsynced = false;
      }
    }
  }
  for (const auto& writer : writers) {
    try {
      writer->Sync();
    } catch (const std::exception& e) {
      engine::Log::Warning(e.what());
    }
  }
}

void Outbox::RetireEarly(std::uint64_t count) {
  std::vector<std::filesystem::path> toDelete;
  std::filesystem::path removeDir;
  {
    std::lock_guard lock(mutex_);
    if (!early_) return;
    early_->acked = std::max(early_->acked, std::min(count, early_->written));
    PopMemoryBelow(*early_);
    if (early_->acked == early_->written) {
      removeDir = early_->dir;
      streams_.erase(std::find(streams_.begin(), streams_.end(), early_));
      early_->writer.reset();
    } else if (!early_->dir.empty()) {
      CollectConfirmedSegments(*early_, toDelete);
      try {
        WriteSmallFile(early_->dir / kAckedFile, std::to_string(early_->acked));
      } catch (const std::exception&) {
      }
    }
  }
  std::error_code ec;
  for (const auto& file : toDelete) std::filesystem::remove(file, ec);
  if (!removeDir.empty()) std::filesystem::remove_all(removeDir, ec);
}

std::optional<OutboxBatch> Outbox::TakeBatch(std::size_t maxBeacons, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> toDelete;
  RemoveFinished(toDelete);
  std::error_code ec;
  for (const auto& file : toDelete) std::filesystem::remove_all(file, ec);
  for (const std::shared_ptr<Stream>& s : streams_) {
    while (s->acked < s->written) {
      OutboxBatch batch;
      batch.stream = s;
      batch.commons = s->commons;
      PopMemoryBelow(*s);
      if (!s->memory.empty() && s->memory.front().ordinal == s->acked) {
        // Copied, not taken: they leave memory when confirmed, so a batch the
        // sender gives up on (the endpoint turned off) is taken again.
        std::size_t bytes = 0;
        for (const OutboxEntry& next : s->memory) {
          if (batch.entries.size() >= maxBeacons) break;
          if (!batch.entries.empty() &&
              (next.ordinal != batch.entries.back().ordinal + 1 || bytes + next.json.size() > maxBytes)) {
            break;
          }
          bytes += next.json.size();
          batch.entries.push_back(next);
        }
        return batch;
      }
      // From the files: the segment that holds the next beacon.
      const auto segment = std::find_if(s->segments.begin(), s->segments.end(), [&](const Segment& seg) {
        return seg.first <= s->acked && s->acked < seg.first + seg.count;
      });
      if (segment != s->segments.end()) {
        const std::uint64_t available = segment->first + segment->count - s->acked;
        // Reading goes on where the last read ended; else the offset is found once.
        std::optional<std::uint64_t> offset;
        if (segment->readOffset != 0 && segment->readOrdinal == s->acked) {
          offset = segment->readOffset;
        } else {
          offset = RecordOffset(segment->file, s->acked - segment->first);
        }
        std::vector<StoredRecord> records;
        std::uint64_t next = 0;
        if (offset) {
          records = ReadSegment(segment->file, *offset,
                                static_cast<std::size_t>(std::min<std::uint64_t>(maxBeacons, available)), maxBytes,
                                next);
        }
        if (!records.empty()) {
          std::uint64_t ordinal = s->acked;
          for (StoredRecord& record : records) {
            batch.entries.push_back(OutboxEntry{ordinal++, std::move(record.json), record.logErrorsAsInfo});
          }
          segment->readOrdinal = ordinal;
          segment->readOffset = next;
          return batch;
        }
      }
      // Gone from disk and memory (a file removed or damaged under us):
      // what cannot be read is counted as lost.
      const std::uint64_t next =
          segment != s->segments.end() ? segment->first + segment->count
          : !s->memory.empty()         ? s->memory.front().ordinal
                                       : s->written;
      losses_.torn += next - s->acked;
      engine::Log::Warning("The telemetry outbox lost " + std::to_string(next - s->acked) +
                           " beacons that could not be read back");
      s->acked = next;
    }
  }
  return std::nullopt;
}

void Outbox::Confirm(const OutboxBatch& batch, std::size_t count) {
  if (count == 0 || !batch.stream) return;
  std::vector<std::filesystem::path> toDelete;
  {
    std::lock_guard lock(mutex_);
    Stream& s = *batch.stream;
    s.acked = std::max(s.acked, batch.entries[count - 1].ordinal + 1);
    PopMemoryBelow(s);
    if (!s.dir.empty()) {
      CollectConfirmedSegments(s, toDelete);
      try {
        WriteSmallFile(s.dir / kAckedFile, std::to_string(s.acked));
      } catch (const std::exception&) {
        // The beacons are confirmed; a start that does not know it sends them again.
      }
    }
  }
  std::error_code ec;
  for (const auto& file : toDelete) std::filesystem::remove(file, ec);
}

std::size_t Outbox::DroppedFromFront(const OutboxBatch& batch) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  while (n < batch.entries.size() && batch.entries[n].ordinal < batch.stream->acked) ++n;
  return n;
}

std::uint64_t Outbox::WaitingLocked() const {
  std::uint64_t total = 0;
  for (const auto& s : streams_) total += s->written - s->acked;
  return total;
}

std::uint64_t Outbox::Waiting() const {
  std::lock_guard lock(mutex_);
  return WaitingLocked();
}

OutboxLosses Outbox::TakeLosses() {
  std::lock_guard lock(mutex_);
  return std::exchange(losses_, OutboxLosses{});
}

void Outbox::SetBounds(std::uint64_t maxBytes, std::uint64_t maxBeacons) {
  std::lock_guard lock(mutex_);
  limits_.maxBytes = maxBytes;
  limits_.maxBeacons = maxBeacons;
}

bool Outbox::OnDisk() const {
  std::lock_guard lock(mutex_);
  return diskOk_;
}

void Outbox::EnforceBounds(std::vector<std::filesystem::path>& toDelete) {
  // Oldest first, by count.
  std::uint64_t waiting = WaitingLocked();
  for (const auto& s : streams_) {
    if (waiting <= limits_.maxBeacons) break;
    const std::uint64_t n = std::min(waiting - limits_.maxBeacons, s->written - s->acked);
    s->acked += n;
    losses_.full += n;
    waiting -= n;
    PopMemoryBelow(*s);
    if (!s->dir.empty()) CollectConfirmedSegments(*s, toDelete);
  }
  // Then by size: whole segments on disk, beacons in memory-only streams.
  auto bytes = [&] {
    std::uint64_t total = 0;
    for (const auto& s : streams_) {
      if (s->dir.empty()) {
        total += s->memoryBytes;
      } else {
        for (const Segment& seg : s->segments) total += seg.bytes;
      }
    }
    return total;
  };
  std::uint64_t total = bytes();
  for (const auto& s : streams_) {
    while (total > limits_.maxBytes && s->acked < s->written) {
      if (s->dir.empty()) {
        if (s->memory.empty()) break;
        total -= s->memory.front().json.size();
        s->acked = s->memory.front().ordinal + 1;
        ++losses_.full;
        PopMemoryBelow(*s);
        continue;
      }
      if (s->segments.empty() || (s->writer && s->segments.front().file == s->writer->file())) break;
      const Segment& oldest = s->segments.front();
      const std::uint64_t end = oldest.first + oldest.count;
      losses_.full += end - std::max(s->acked, oldest.first);
      s->acked = std::max(s->acked, end);
      total -= oldest.bytes;
      PopMemoryBelow(*s);
      CollectConfirmedSegments(*s, toDelete);
    }
  }
}

void Outbox::RemoveFinished(std::vector<std::filesystem::path>& toDelete) {
  for (auto it = streams_.begin(); it != streams_.end();) {
    Stream& s = **it;
    if (!s.current && s.acked >= s.written) {
      if (!s.dir.empty()) {
        toDelete.push_back(s.dir);
        // The run's folder goes with its last stream.
        const std::filesystem::path run = s.dir.parent_path();
        const bool another = std::any_of(streams_.begin(), streams_.end(), [&](const auto& other) {
          return other.get() != &s && other->dir.parent_path() == run;
        });
        if (!another) toDelete.push_back(run);
      }
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zembra::outbox
