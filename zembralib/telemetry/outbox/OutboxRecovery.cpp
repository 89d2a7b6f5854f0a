// Loading the streams earlier runs left: damaged records, lost files and
// missing commons counted once, then the streams handed to the live outbox.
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

namespace {

// What loading the earlier runs changes on disk, done only once the losses
// it found are counted (and saved by the sink): a kill in between then
// counts a loss twice at worst, never not at all.
struct LoadWork {
  OutboxLosses losses;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> cuts;  // torn tails cut off
  std::vector<std::pair<std::filesystem::path, std::string>> asides;  // set aside, and why
  std::vector<std::filesystem::path> removals;  // nothing left to send
  std::vector<std::pair<std::filesystem::path, std::string>> marks;  // small files to write
};

// A stream an earlier run left. Damaged records cost only themselves: the
// records after them are found again by their framing. What no file holds
// any more at or past the cursor is counted in `work.losses` (torn), once;
// none when the folder cannot be listed (it is left as it is, with one line).
std::shared_ptr<Stream> LoadStream(const std::filesystem::path& dir, std::shared_ptr<const std::string> commons,
                                   LoadWork& work) {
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
      work.asides.emplace_back(file, "is not a readable outbox segment");
      continue;
    }
    if (scan.tornTail || scan.damaged > 0) {
      engine::Log::Warning("The telemetry outbox's " + file.string() + " holds damaged records (" +
                           std::to_string(scan.damaged) + " beacons lost); the " + std::to_string(scan.records) +
                           " whole records are kept");
      if (scan.tornTail) work.cuts.emplace_back(file, scan.goodBytes);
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
  // A lost or unreadable last file still counts, when the stream's end was recorded.
  const std::optional<std::uint64_t> endMark = ReadCursor(dir / kEndFile);
  if (endMark && *endMark > end && *endMark - end <= kMaxRecordedEndGap) end = *endMark;
  stream->written = end;
  // Without a readable cursor, or with one past the end (damaged: no run
  // confirms what it never wrote), everything kept is sent again (the
  // collector keeps one copy of each). A stream without a cursor file never
  // had a confirmation (each one writes it before any file goes), so what
  // its files no longer hold is lost.
  std::error_code cursorError;
  const bool neverConfirmed = !std::filesystem::exists(dir / kAckedFile, cursorError) && !cursorError;
  const std::uint64_t resend = !files.empty() ? files.front().first : neverConfirmed ? 0 : end;
  stream->acked = cursor && *cursor <= end ? *cursor : resend;
  // What no file holds between the cursor and the end is lost; what an
  // earlier start counted already is not counted again.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> holes = Holes(*stream);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> counted = ReadRanges(dir / kCountedFile);
  std::uint64_t lost = 0;
  for (const auto& hole : holes) lost += hole.second - hole.first - std::min(hole.second - hole.first, Overlap(hole, counted));
  work.losses.torn += lost;
  if (lost > 0) work.marks.emplace_back(dir / kCountedFile, RangesText(holes));
  if (endMark != end) work.marks.emplace_back(dir / kEndFile, std::to_string(end));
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
  LoadWork work;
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
        continue;
      }
      // Its beacons cannot be sent without the run they belong to: each one
      // not yet confirmed is counted lost, then the run is set aside.
      for (const char* name : {"reports", "early", "main"}) {
        if (!std::filesystem::is_directory(run / name, ec)) continue;
        if (const auto stream = LoadStream(run / name, nullptr, work)) work.losses.torn += Unconfirmed(*stream);
      }
      work.asides.emplace_back(run, "has no readable commons record, so its beacons cannot be sent");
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
      auto stream = LoadStream(run / name, commons, work);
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
        work.removals.push_back(run / name);
      }
    }
    if (kept == 0 && !unreadable) work.removals.push_back(run);
  }
  std::vector<std::filesystem::path> toDelete;
  // Counted from the loaded streams alone: this run's own streams may
  // already hold beacons, and they are not "of earlier runs".
  std::uint64_t waiting = 0;
  std::vector<std::filesystem::path> waitingRuns;
  {
    std::lock_guard lock(mutex_);
    CountLoss("torn", work.losses.torn);
  }
  // Only now that the losses are counted do the files that showed them change.
  for (const auto& [file, text] : work.marks) {
    try {
      WriteSmallFile(file, text);
    } catch (const std::exception&) {
      // Without it a later start may count the same loss again, never miss one.
    }
  }
  for (const auto& [file, size] : work.cuts) std::filesystem::resize_file(file, size, ec);
  for (const auto& [path, why] : work.asides) SetAside(path, folder_, why);
  for (const auto& path : work.removals) std::filesystem::remove_all(path, ec);
  {
    std::lock_guard lock(mutex_);
    streams_.insert(streams_.begin(), loaded.begin(), loaded.end());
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


}  // namespace zembra::outbox
