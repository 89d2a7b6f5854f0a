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

namespace {

constexpr const char* kAckedFile = "acked";
constexpr const char* kCommonsFile = "commons.json";
constexpr const char* kArmsFile = "arms.json";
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

// A stream an earlier run left. Damaged records cost only themselves: the
// records after them are found again by their framing. What no file holds
// any more at or past the cursor is counted in `losses` (torn); none when
// the folder cannot be listed (it is left as it is, with one line).
std::shared_ptr<Stream> LoadStream(const std::filesystem::path& dir, const std::filesystem::path& outbox,
                                   std::shared_ptr<const std::string> commons, OutboxLosses& losses) {
  auto stream = std::make_shared<Stream>();
  stream->dir = dir;
  stream->commons = std::move(commons);
  stream->holesCounted = true;
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (const auto first = SegmentFirst(it->path())) files.emplace_back(*first, it->path());
  }
  if (ec) {
    engine::Log::Warning("The telemetry outbox cannot read " + dir.string() + " (" + ec.message() +
                         "); its beacons wait there until it can");
    return nullptr;
  }
  std::sort(files.begin(), files.end());
  const std::optional<std::uint64_t> cursor = ReadCursor(dir / kAckedFile);
  std::uint64_t end = 0;       // past the last ordinal any file accounts for
  std::uint64_t damaged = 0;   // records lost inside files, as their framing tells
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [first, file] = files[i];
    const SegmentScan scan = ScanSegment(file);
    if (!scan.readable) {
      SetAside(file, outbox, "is not a readable outbox segment");
      continue;
    }
    if (scan.tornTail || scan.damaged > 0) {
      engine::Log::Warning("The telemetry outbox's " + file.string() + " holds damaged records (" +
                           std::to_string(scan.damaged) + " beacons lost); the " + std::to_string(scan.records) +
                           " whole records are kept");
      if (scan.tornTail) std::filesystem::resize_file(file, scan.goodBytes, ec);
    }
    // The next file's name bounds this one's ordinals: what it holds beyond
    // them was counted by the file before it.
    const std::uint64_t bound = i + 1 < files.size() ? files[i + 1].first : UINT64_MAX;
    std::uint64_t ordinal = std::max(first, end);
    for (const RecordRun& run : scan.runs) {
      ordinal = std::min(ordinal + run.lostBefore, bound);
      const std::uint64_t count = std::min(run.records, bound - ordinal);
      if (count > 0) stream->segments.push_back(Segment{ordinal, count, run.end - run.offset, file, run.offset});
      ordinal += count;
    }
    if (i + 1 == files.size()) ordinal += scan.runs.empty() ? scan.damaged : 0;
    if (i + 1 == files.size() && !scan.runs.empty() && scan.damaged > 0) {
      // Damage after the last whole record of the last file.
      std::uint64_t inside = 0;
      for (const RecordRun& run : scan.runs) inside += run.lostBefore;
      ordinal += scan.damaged - std::min(scan.damaged, inside);
    }
    damaged += scan.damaged;
    end = std::max(end, ordinal);
  }
  stream->written = end;
  // Without a readable cursor, everything kept is sent again (the collector
  // keeps one copy of each); beyond the files' end it is damaged.
  stream->acked = std::min(cursor.value_or(stream->segments.empty() ? end : stream->segments.front().first), end);
  // What no file holds between the cursor and the end is lost.
  std::uint64_t held = 0;
  for (const Segment& seg : stream->segments) {
    const std::uint64_t segEnd = seg.first + seg.count;
    if (segEnd > stream->acked) held += segEnd - std::max(seg.first, stream->acked);
  }
  const std::uint64_t lost = end - stream->acked - held;
  losses.torn += lost;
  (void)damaged;
  return stream;
}

// "1 beacon of an earlier run waits …", "12 beacons of 3 earlier runs wait …".
std::string EarlierRunsLine(std::uint64_t beacons, std::size_t runs) {
  return std::to_string(beacons) + (beacons == 1 ? " beacon" : " beacons") +
         (runs == 1 ? " of an earlier run" : " of " + std::to_string(runs) + " earlier runs") +
         (beacons == 1 ? " waits" : " wait") + " in the telemetry outbox";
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
  std::filesystem::directory_iterator it(folder_, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    std::error_code typeError;
    if (path == runFolder_ || !it->is_directory(typeError)) continue;
    if (path.extension() == ".corrupt") continue;
    runs.push_back(path);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    engine::Log::Warning("The telemetry outbox cannot read " + folder_.string() + " (" + ec.message() +
                         "); what earlier runs left there waits until it can");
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
    std::shared_ptr<const nlohmann::ordered_json> arms;
    if (const auto armsText = ReadSmallFile(run / kArmsFile, kMaxCommonsBytes)) {
      auto parsed = nlohmann::ordered_json::parse(*armsText, nullptr, false);
      if (parsed.is_object() && parsed.contains("config_ver") &&
          parsed.value("experiments", nlohmann::ordered_json()).is_object()) {
        arms = std::make_shared<const nlohmann::ordered_json>(std::move(parsed));
      }
    }
    std::size_t kept = 0;
    bool unreadable = false;
    for (const char* name : {"reports", "early", "main"}) {
      const auto status = std::filesystem::status(run / name, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        engine::Log::Warning("The telemetry outbox cannot read " + (run / name).string() + " (" + ec.message() +
                             "); its beacons wait there until it can");
        unreadable = true;
        continue;
      }
      if (!std::filesystem::is_directory(status)) continue;
      auto stream = LoadStream(run / name, folder_, commons, losses);
      if (!stream) {
        unreadable = true;
        continue;
      }
      stream->reserved = std::string_view(name) == "reports";
      if (std::string_view(name) == "early") stream->arms = arms;
      if (Unconfirmed(*stream) > 0) {
        loaded.push_back(std::move(stream));
        ++kept;
      } else {
        std::filesystem::remove_all(run / name, ec);
      }
    }
    if (kept == 0 && !unreadable) std::filesystem::remove_all(run, ec);
  }
  std::vector<std::filesystem::path> toDelete;
  // Counted from the loaded streams alone: this run's own streams may
  // already hold beacons, and they are not "of earlier runs".
  std::uint64_t waiting = 0;
  std::vector<std::filesystem::path> waitingRuns;
  {
    std::lock_guard lock(mutex_);
    streams_.insert(streams_.begin(), loaded.begin(), loaded.end());
    CountLoss("torn", losses.torn);
    EnforceBounds(toDelete);
    for (const auto& stream : loaded) {
      const std::uint64_t unconfirmed = Unconfirmed(*stream);
      if (unconfirmed == 0) continue;
      waiting += unconfirmed;
      const std::filesystem::path run = stream->dir.parent_path();
      if (std::find(waitingRuns.begin(), waitingRuns.end(), run) == waitingRuns.end()) waitingRuns.push_back(run);
    }
  }
  for (const auto& file : toDelete) std::filesystem::remove(file, ec);
  if (waiting > 0) engine::Log::Info(EarlierRunsLine(waiting, waitingRuns.size()));
}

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
      stream->dir = dir;
    }
  }
  // Reports go first of the run, early beacons before its main ones.
  const auto before = [&](const std::shared_ptr<Stream>& other) {
    if (!other || !other->current) return false;
    if (kind == Kind::Reports) return true;
    return kind == Kind::Early && other == main_;
  };
  streams_.insert(std::find_if(streams_.begin(), streams_.end(), before), stream);
  return stream;
}

std::shared_ptr<Stream> Outbox::CurrentStream(Kind kind) {
  std::shared_ptr<Stream>& slot = kind == Kind::Early ? early_ : kind == Kind::Main ? main_ : reports_;
  // A stream whose files failed goes on as a new, memory-only stream after it.
  if (!slot || (!diskOk_ && !slot->dir.empty())) slot = OpenStream(kind);
  return slot;
}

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
        // The segment ends here: what was stored stays, and once confirmed
        // its files go, even while the disk stays full.
        s->writer.reset();
        s->current = false;
        CollectConfirmedSegments(*s, toDelete);
        DiskFailed(e.what());
        s = CurrentStream(kind);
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
      CountLoss("torn", next - s->acked);
      engine::Log::Warning("The telemetry outbox lost " + std::to_string(next - s->acked) + " beacons of " +
                           segment->file.string() + " that could not be read back");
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

std::uint64_t Outbox::WaitingInMemoryOnly() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& s : streams_)
    if (s->dir.empty()) total += Unconfirmed(*s);
  return total;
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
  std::vector<Stream*> moved;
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
        inMemory -= s->memory.front().json.size();
        s->acked = s->memory.front().ordinal + 1;
        dropped(*s, 1);
        continue;
      }
      if (onDisk <= limits_.maxBytes) break;
      if (s->segments.empty() || (s->writer && s->segments.front().file == s->writer->file())) break;
      const Segment& oldest = s->segments.front();
      const std::uint64_t end = oldest.first + oldest.count;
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
