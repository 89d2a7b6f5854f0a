/*
 * Holds beacons in ordered streams until the sender confirms them, on disk where possible and in
 * memory otherwise. Each stream numbers its beacons; those from the cursor acked up to written are
 * still waiting. AppendTo stores a group in segment files with a bounded memory copy, TakeBatch
 * copies out the oldest waiting beacons without moving the cursor past them, and Confirm moves it
 * and lets finished files go. After a disk failure, new beacons go to memory-only streams,
 * recognised by an empty dir. One mutex guards all of this state.
 */
#include "zembralib/telemetry/outbox/Outbox.h"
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

namespace zembra::outbox {

using namespace streamfiles;

Outbox::Outbox(std::filesystem::path folder, std::string runKey, OutboxLimits limits)
    : folder_(std::move(folder)), runFolder_(folder_.empty() ? std::filesystem::path() : folder_ / runKey),
      limits_(limits) {
  // An empty folder means memory-only from the start, without the warning that DiskFailed logs.
  diskOk_ = !folder_.empty();
}

Outbox::~Outbox() = default;

// Turns the disk off for new streams and warns once, however many failures follow. Nothing here
// turns it on again, so CurrentStream then replaces each disk stream when it is next used.
void Outbox::DiskFailed(const std::string& reason) {
  diskOk_ = false;
  if (warnedDisk_) return;
  warnedDisk_ = true;
  engine::Log::Warning("The telemetry outbox cannot be kept on disk (" + reason +
                       "): beacons wait in memory only and are lost if the program ends before they are sent");
}

std::shared_ptr<Stream> Outbox::OpenStream(Kind kind) {
  auto stream = std::make_shared<Stream>();
  stream->current = true;
  stream->reserved = kind == Kind::Reports;
  if (diskOk_) {
    const std::filesystem::path dir = runFolder_ / (kind == Kind::Early ? "early" : kind == Kind::Main ? "main" : "reports");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      DiskFailed("cannot create " + dir.string() + ": " + ec.message());
    } else {
      // Set once the folder exists. When creating it failed, dir stays empty and the stream is
      // memory-only from its first beacon.
      stream->dir = dir;
    }
  }
  // Reports go first of the run, early beacons before its main ones.
  const auto before = [&](const std::shared_ptr<Stream>& other) {
    // Streams that are no longer current keep their place in front, so older beacons still go out
    // first.
    if (!other || !other->current) return false;
    if (kind == Kind::Reports) return true;
    return kind == Kind::Early && other == main_;
  };
  // The order of streams_ is the order of sending. With [old, early, main], a new reports stream
  // gives [old, reports, early, main]; a new main stream matches nothing and goes to the end.
  streams_.insert(std::find_if(streams_.begin(), streams_.end(), before), stream);
  return stream;
}

std::shared_ptr<Stream> Outbox::CurrentStream(Kind kind) {
  // A reference to the member, so that assigning the new stream replaces the one later calls find.
  std::shared_ptr<Stream>& slot = kind == Kind::Early ? early_ : kind == Kind::Main ? main_ : reports_;
  // A stream whose files failed goes on as a new, memory-only stream after it.
  if (!slot || (!diskOk_ && !slot->dir.empty())) slot = OpenStream(kind);
  return slot;
}

// With a sink the loss goes there and losses_ is left alone; without one it is tallied for
// TakeLosses. The callers hold mutex_, so the sink runs under that lock. A reason other than
// "torn" is tallied as full.
void Outbox::CountLoss(const char* reason, std::uint64_t count) {
  if (count == 0) return;
  if (sink_) {
    sink_(reason, count);
  } else if (std::string_view(reason) == "torn") {
    losses_.torn += count;
  } else {
    losses_.full += count;
  }
}

// Losses tallied before the sink was set are not passed to it; they stay in losses_ until
// TakeLosses.
void Outbox::SetLossSink(LossSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void Outbox::Append(bool early, std::vector<std::pair<std::string, bool>> beacons) {
  AppendTo(early ? Kind::Early : Kind::Main, std::move(beacons));
}

void Outbox::AppendReports(std::vector<std::pair<std::string, bool>> reports) {
  AppendTo(Kind::Reports, std::move(reports));
}

// Stores a group under one lock, so its beacons get consecutive ordinals within a stream. Files to
// delete are gathered under the lock and removed after it is released, so other callers do not
// wait for that.
void Outbox::AppendTo(Kind kind, std::vector<std::pair<std::string, bool>> beacons) {
  if (beacons.empty()) return;
  std::vector<std::filesystem::path> toDelete;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Stream> s = CurrentStream(kind);
    if (!s->dir.empty()) {
      try {
        // Frame the whole group, then one write a segment.
        std::string framed;
        std::size_t from = 0;
        while (from < beacons.size()) {
          if (!s->writer || s->writer->size() >= limits_.segmentBytes) {
            if (s->writer) s->unsynced = true;  // its last bytes are synced with the group
            // A segment is named after the ordinal of its first beacon.
            const std::filesystem::path file = s->dir / SegmentName(s->written);
            auto writer = std::make_shared<SegmentWriter>(file);
            if (!s->writer) SyncFolder(s->dir.parent_path());
            s->writer = std::move(writer);
            s->segments.push_back(Segment{s->written, 0, s->writer->size(), file});
          }
          framed.clear();
          std::size_t to = from;
          // The size is checked before a record is added, so the one that crosses the limit still
          // goes in. With a limit of 100 and framed records of 60 in an empty segment, two go in
          // (120) and the third starts the next segment.
          while (to < beacons.size() && s->writer->size() + framed.size() < limits_.segmentBytes) {
            AppendFramed(framed, beacons[to].first, beacons[to].second);
            ++to;
          }
          // Written before the counts below move: if this throws, the segment does not claim
          // records that were never stored.
          s->writer->Append(framed);
          Segment& segment = s->segments.back();
          segment.count += to - from;
          segment.bytes = s->writer->size();
          for (std::size_t i = from; i < to; ++i) {
            const std::uint64_t ordinal = s->written++;
            // The memory copy must be a run without gaps that starts at the cursor. If it holds 5
            // to 9 and 10 does not fit, 11 is left out too, since 9 + 1 is not 11. Those beacons
            // are read from the files, and copying resumes once the cursor has caught up with a
            // new ordinal.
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
        // The segment ends here: what was stored stays, and once confirmed
        // its files go, even while the disk stays full.
        s->writer.reset();
        // No longer current, so its replacement is placed after it and RemoveFinished may take it
        // away once everything in it is confirmed.
        s->current = false;
        CollectConfirmedSegments(*s, toDelete);
        // Must come before CurrentStream, which opens a replacement because diskOk_ is now false.
        DiskFailed(e.what());
        s = CurrentStream(kind);
      }
    }
    // The memoryBytes limit is not applied here, because memory is the sole copy; EnforceBounds
    // holds these streams to memoryOnlyBytes instead.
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
    // Remembered after the write has succeeded, so setting the same text again costs no disk
    // access.
    commonsText_ = text;
  } catch (const std::exception& e) {
    DiskFailed(e.what());
  }
}

// Unlike in SetCommons, a failure here does not turn the disk off.
void Outbox::SetEarlyArms(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!diskOk_) return;
  try {
    std::error_code ec;
    std::filesystem::create_directories(runFolder_, ec);
    WriteSmallFile(runFolder_ / kArmsFile, text);
  } catch (const std::exception&) {
    // Its early beacons then go without arms after a kill; the rest is unchanged.
  }
}

// Picks the writers under the lock but syncs them outside it, so appends do not wait for the disk.
// The shared pointers keep a writer alive even if AppendTo moves on to a new segment meanwhile.
void Outbox::Sync() {
  std::vector<std::shared_ptr<SegmentWriter>> writers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_) {
      if (s->current && s->writer && s->unsynced) {
        writers.push_back(s->writer);
        // Cleared before the sync starts, so an append that arrives during it sets the flag again
        // and the next Sync covers it.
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

// First step of retiring early beacons: the cursor moves in memory, so TakeBatch stops offering
// them, but no file changes until RetireEarly.
void Outbox::WillRetireEarly(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (!early_) return;
  // The cursor never goes back or past written. With acked 3 and written 10, a count of 12 gives
  // 10 and a count of 2 leaves 3.
  early_->acked = std::max(early_->acked, std::min(count, early_->written));
  PopMemoryBelow(*early_);
}

// This is the early stream's cursor, so beacons confirmed by the sender count as well as retired
// ones.
std::uint64_t Outbox::EarlyDropped() const {
  std::lock_guard lock(mutex_);
  return early_ ? early_->acked : 0;
}

// Writes down how many beacons each current disk stream has numbered, so that the total is known
// even if its last segment file goes missing.
void Outbox::MarkEnds() {
  std::lock_guard lock(mutex_);
  for (const auto& s : streams_) {
    if (!s->current || s->dir.empty()) continue;
    try {
      WriteSmallFile(s->dir / kEndFile, std::to_string(s->written));
    } catch (const std::exception&) {
      // A lost last file of this run is then not counted; nothing else changes.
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
    // When nothing is left, the whole folder goes, cursor file included. Otherwise the finished
    // segments go and the new cursor is saved.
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

// Returns beacons of one stream, the first in order with something waiting, from memory if the
// copy starts at the cursor and else from one segment file. Calling again without Confirm gives
// the same beacons again. None means nothing is waiting.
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
          // The first beacon is taken whatever its size, so an oversized one cannot block the
          // stream. With maxBytes 100, sizes 60, 30 and 20 give a batch of the first two.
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
        // A readOffset of 0 means nothing was read yet. When the last batch was not confirmed in
        // full, the cursor is behind readOrdinal, and the offset has to be looked up again.
        if (segment->readOffset != 0 && segment->readOrdinal == s->acked) {
          offset = segment->readOffset;
        } else {
          offset = RecordOffset(segment->file, s->acked - segment->first, segment->start);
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
            // The arms are added to the text as it is read; the file keeps the beacon as it was
            // stored.
            if (s->arms) WithArms(record.json, *s->arms);
            batch.entries.push_back(OutboxEntry{ordinal++, std::move(record.json), record.logErrorsAsInfo});
          }
          segment->readOrdinal = ordinal;
          segment->readOffset = next;
          return batch;
        }
      }
      if (segment == s->segments.end()) {
        // Between stretches: a hole counted when the stream was loaded.
        const auto after = std::find_if(s->segments.begin(), s->segments.end(),
                                        [&](const Segment& seg) { return seg.first > s->acked; });
        // The hole ends at the nearest beacon still held, in a file or in memory. With the cursor
        // at 5, a segment from 9 and memory from 7, it ends at 7 and two beacons are lost.
        std::uint64_t next = after != s->segments.end() ? after->first : s->written;
        if (!s->memory.empty()) next = std::min(next, s->memory.front().ordinal);
        if (!s->holesCounted) {
          CountLoss("torn", next - s->acked);
          engine::Log::Warning("The telemetry outbox lost " + std::to_string(next - s->acked) +
                               " beacons that no file holds");
        }
        s->acked = next;
        continue;
      }
      // A file removed or damaged under us: what cannot be read of this
      // stretch is counted as lost.
      const std::uint64_t next = segment->first + segment->count;
      // For a segment of 5 beacons from 10 with the cursor at 12, next is 15 and three are
      // counted. Moving the cursor there lets the loop go on instead of failing on the same file
      // for ever.
      CountLoss("torn", next - s->acked);
      engine::Log::Warning("The telemetry outbox lost " + std::to_string(next - s->acked) + " beacons of " +
                           segment->file.string() + " that could not be read back");
      s->acked = next;
    }
  }
  return std::nullopt;
}

// Confirms the first count entries of the batch; count must not exceed its size. The batch shares
// ownership of its stream, so this works even after the stream has left streams_.
void Outbox::Confirm(const OutboxBatch& batch, std::size_t count) {
  if (count == 0 || !batch.stream) return;
  std::vector<std::filesystem::path> toDelete;
  {
    std::lock_guard lock(mutex_);
    Stream& s = *batch.stream;
    // Entries 20 to 24 with a count of 3 move the cursor to 23. The maximum matters because
    // EnforceBounds or RetireEarly may have moved it further while the batch was being sent.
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

// Counts the entries at the batch's front that the cursor has passed since the batch was taken,
// for instance because a bound dropped them during the post.
std::size_t Outbox::DroppedFromFront(const OutboxBatch& batch) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  while (n < batch.entries.size() && batch.entries[n].ordinal < batch.stream->acked) ++n;
  return n;
}

// The caller must hold mutex_. Loss reports are included.
std::uint64_t Outbox::WaitingLocked() const {
  std::uint64_t total = 0;
  for (const auto& s : streams_) total += Unconfirmed(*s);
  return total;
}

std::uint64_t Outbox::Waiting() const {
  std::lock_guard lock(mutex_);
  return WaitingLocked();
}

std::uint64_t Outbox::ReportsWaiting() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& s : streams_)
    if (s->reserved) total += Unconfirmed(*s);
  return total;
}

// Counts streams that have no files; the memory copies of disk streams are not included.
std::uint64_t Outbox::WaitingInMemoryOnly() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& s : streams_)
    if (s->dir.empty()) total += Unconfirmed(*s);
  return total;
}

// Reads and clears in one step under the lock, so a loss is handed out once.
OutboxLosses Outbox::TakeLosses() {
  std::lock_guard lock(mutex_);
  return std::exchange(losses_, OutboxLosses{});
}

// Lower bounds drop nothing at once; they take effect with the next append, which calls
// EnforceBounds.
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
  std::vector<Stream*> moved;
  // Expects the cursor to have moved already, because the memory and segment clean-up go by it.
  // Each disk stream is noted once, so its cursor file is written once at the end.
  const auto dropped = [&](Stream& s, std::uint64_t n) {
    CountLoss("outbox_full", n);
    PopMemoryBelow(s);
    if (!s.dir.empty()) {
      CollectConfirmedSegments(s, toDelete);
      if (std::find(moved.begin(), moved.end(), &s) == moved.end()) moved.push_back(&s);
    }
  };
  // Oldest first, by count. Loss reports have room of their own: they never
  // count against the bounds and are never dropped, so reporting a loss
  // cannot cause one.
  std::uint64_t waiting = 0;
  for (const auto& s : streams_)
    if (!s->reserved) waiting += Unconfirmed(*s);
  for (const auto& s : streams_) {
    if (waiting <= limits_.maxBeacons) break;
    if (s->reserved) continue;
    const std::uint64_t n = DropOldest(*s, waiting - limits_.maxBeacons);
    waiting -= n;
    dropped(*s, n);
  }
  // Then by size: whole segments on disk (what of the oldest is confirmed
  // does not count), beacons in memory-only streams against their own bound.
  std::uint64_t onDisk = 0;
  std::uint64_t inMemory = 0;
  for (const auto& s : streams_) {
    if (s->reserved) continue;
    if (s->dir.empty()) {
      inMemory += s->memoryBytes;
      continue;
    }
    for (const Segment& seg : s->segments) onDisk += UnconfirmedBytes(*s, seg);
  }
  for (const auto& s : streams_) {
    if (s->reserved) continue;
    while (s->acked < s->written) {
      if (s->dir.empty()) {
        if (inMemory <= limits_.memoryOnlyBytes || s->memory.empty()) break;
        // The size must be read before dropped() pops this entry from memory.
        inMemory -= s->memory.front().json.size();
        s->acked = s->memory.front().ordinal + 1;
        dropped(*s, 1);
        continue;
      }
      if (onDisk <= limits_.maxBytes) break;
      // The segment being written is never dropped, so the disk may stay over maxBytes until a new
      // segment is begun.
      if (s->segments.empty() || (s->writer && s->segments.front().file == s->writer->file())) break;
      const Segment& oldest = s->segments.front();
      const std::uint64_t end = oldest.first + oldest.count;
      // Beacons already confirmed are not counted as lost: a segment of 5 from 10 with the cursor
      // at 12 loses three. This and the byte count below must be worked out before the cursor
      // moves.
      const std::uint64_t n = end > s->acked ? end - std::max(s->acked, oldest.first) : 0;
      onDisk -= UnconfirmedBytes(*s, oldest);
      s->acked = std::max(s->acked, end);
      dropped(*s, n);
    }
  }
  // The cursor moves past what was dropped on disk too, so a start after a
  // kill neither sends those again nor counts them a second time.
  for (Stream* s : moved) {
    try {
      WriteSmallFile(s->dir / kAckedFile, std::to_string(s->acked));
    } catch (const std::exception&) {
    }
  }
}

// Forgets streams that take no more beacons and have none waiting. What it lists are folders, so
// the caller removes them with their contents.
void Outbox::RemoveFinished(std::vector<std::filesystem::path>& toDelete) {
  for (auto it = streams_.begin(); it != streams_.end();) {
    Stream& s = **it;
    if (!s.current && s.acked >= s.written) {
      if (!s.dir.empty()) {
        toDelete.push_back(s.dir);
        // The run's folder goes with its last stream.
        const std::filesystem::path run = s.dir.parent_path();
        // A run's folder is shared by its streams, so it may go only when no other stream still
        // has its files there.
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

