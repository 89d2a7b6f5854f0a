// What damaged outbox files cost: never a crash, a hang or an allocation
// past the outbox's own limits, and never a beacon lost without being
// counted. Each damage is made to the files a killed run left, then a new
// run loads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "zembralib/telemetry/outbox/Outbox.h"
#include "zembralib/telemetry/outbox/SegmentFile.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

namespace fs = std::filesystem;
using zembra::outbox::Outbox;
using zembra::outbox::OutboxLimits;

// Beacon-shaped records, as the writer stores them.
std::vector<std::pair<std::string, bool>> Beacons(int from, int to) {
  std::vector<std::pair<std::string, bool>> out;
  for (int i = from; i < to; ++i)
    out.emplace_back(R"({"level":"info","event":"e","record_num":)" + std::to_string(i) + "}", false);
  return out;
}

// Returns the record numbers in the order they are sent. `record_num` is the last member of the
// JSON, so the text after the last colon is the number, and `atoi` stops at the closing brace.
// Each batch must be confirmed, since an unconfirmed one is taken again and the loop would never
// end.
std::vector<int> Drain(Outbox& box) {
  std::vector<int> out;
  while (auto batch = box.TakeBatch(7, 1 << 20)) {
    for (const auto& e : batch->entries) out.push_back(std::atoi(e.json.c_str() + e.json.rfind(':') + 1));
    box.Confirm(*batch, batch->entries.size());
  }
  return out;
}

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so a following
// read sees all the bytes.
void Put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The offset of record `index` of a segment holding Beacons(0, ...).
std::size_t RecordAt(int index) {
  // Eight bytes of magic, then for each record eight header bytes, one more byte and the JSON.
  // Records 0 to 9 take 52 bytes each and two-digit ones 53, so record 10 starts at 8 + 520 = 528
  // and record 14 at 528 + 4 * 53 = 740. This holds only for a segment that starts at record 0.
  std::size_t at = 8;
  for (const auto& [json, asInfo] : Beacons(0, index)) at += 8 + 1 + json.size();
  return at;
}

TEST(SegmentChecksum, KeepsTheStandardCrc32KnownAnswers) {
  EXPECT_EQ(zembra::outbox::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zembra::outbox::Crc32(""), 0u);
  // Past the eight-byte steps, and at odd lengths.
  EXPECT_EQ(zembra::outbox::Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // A single byte never fills an eight-byte step, while the 43 bytes above make five steps and
  // three bytes over.
  EXPECT_EQ(zembra::outbox::Crc32("a"), 0xE8B7BE43u);
}

class DamagedOutbox : public ::testing::Test {
 public:  // the damage table's cases reach in
  fs::path folder() const { return dir.path() / "outbox"; }
  fs::path main() const { return folder() / "1-old" / "main"; }
  // A killed run that stored beacons 0..n-1, in segments of about `segmentBytes`.
  // `quit`: the run ends through the library, which records its streams' ends.
  void KilledRun(int n, std::uint64_t segmentBytes = 4u << 20, bool quit = false) {
    // The box is simply destroyed at the end of the scope. Without `MarkEnds` nothing records
    // where the stream ended, which is what makes the run count as killed.
    OutboxLimits limits;
    limits.segmentBytes = segmentBytes;
    Outbox box(folder(), "1-old", limits);
    // Needed for the beacons to be sendable later: a run without its commons is set aside and its
    // unsent beacons are counted as torn.
    box.SetCommons(R"({"run_id":"1-old"})");
    for (int i = 0; i < n; i += 5) box.Append(false, Beacons(i, std::min(n, i + 5)));
    if (quit) box.MarkEnds();
  }
  // A start that loads the earlier runs and is killed before it sends anything.
  std::uint64_t LoadAndKill() {
    Outbox box(folder(), "1b-killed");
    box.LoadEarlierRuns();
    return box.TakeLosses().torn;
  }
  // A directory is listed in no set order. The names are the first record's number in zero-padded
  // hex, so sorting them gives the order of the stream, and the extension check skips the `acked`
  // cursor.
  std::vector<fs::path> Segments() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(main()))
      if (e.path().extension() == ".seg") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The next run: what it keeps, and what it counted lost.
  struct Loaded {
    std::vector<int> kept;
    std::uint64_t torn = 0;
  };
  Loaded Load() {
    Outbox box(folder(), "2-new");
    box.LoadEarlierRuns();
    Loaded out;
    // Losses are taken twice, after loading and after draining, because damage may show only when
    // a record is read back. The sum is right because taking the losses also clears them.
    out.torn = box.TakeLosses().torn;
    out.kept = Drain(box);
    out.torn += box.TakeLosses().torn;
    return out;
  }
  testsupport::TempDir dir;
};

// With the cursor at 10 an undamaged stream would give back 10 to 39, so `kept` and `torn` add up
// to 30 wherever the loss can be counted exactly. A lone segment that cannot be read at all gives
// 0 torn: no later file's name and no recorded end tells how many it held.
TEST_F(DamagedOutbox, EachKindOfDamageCostsOnlyWhatItCoversAndEveryLossIsCounted) {
  struct Case {
    const char* name;
    std::function<void(DamagedOutbox&)> damage;
    std::vector<int> kept;
    std::uint64_t torn;
  };
  const auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  };
  const auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"a flipped bit in a payload mid-file",
       [](DamagedOutbox& t) {
         std::string b = Bytes(t.Segments()[0]);
         // Skips the eight header bytes and lands inside the payload. The length stays right, so
         // record 15 is still found at its place and only 14 is lost.
         b[RecordAt(14) + 8 + 5] ^= 0x04;
         Put(t.Segments()[0], b);
       },
       join(range(10, 14), range(15, 40)), 1},
      {"a garbled length mid-file",
       [](DamagedOutbox& t) {
         std::string b = Bytes(t.Segments()[0]);
         // Only the length of record 20 is spoiled. It can no longer lead to the next record, so
         // the reader has to find record 21 by other means.
         b[RecordAt(20) + 2] = '\x7f';
         Put(t.Segments()[0], b);
       },
       join(range(10, 20), range(21, 40)), 1},
      {"three records garbled, their headers too",
       [](DamagedOutbox& t) {
         std::string b = Bytes(t.Segments()[0]);
         for (int r = 12; r < 15; ++r) {
           // One byte in the header and one near the end of the payload, in each of the three
           // records. What is left of each is still enough to count all three.
           b[RecordAt(r) + 3] = '#';
           b[RecordAt(r + 1) - 3] = '#';
         }
         Put(t.Segments()[0], b);
       },
       join(range(10, 12), range(15, 40)), 3},
      {"three records overwritten whole: at least one is counted",
       [](DamagedOutbox& t) {
         std::string b = Bytes(t.Segments()[0]);
         // Bytes 637 to 790 become one run of '#', from record 12 at 634 up to record 15 at 793.
         // The borders between the three records are gone, so only one loss is certain and 27 + 1
         // falls short of 30.
         for (std::size_t i = RecordAt(12) + 3; i < RecordAt(15) - 2; ++i) b[i] = '#';
         Put(t.Segments()[0], b);
       },
       join(range(10, 12), range(15, 40)), 1},
      {"a cut in the middle of the last record",
       [](DamagedOutbox& t) { fs::resize_file(t.Segments()[0], RecordAt(39) + 12); },
       range(10, 39), 1},
      {"a bad magic", [](DamagedOutbox& t) { Put(t.Segments()[0], "ZBOXSEG9" + Bytes(t.Segments()[0]).substr(8)); },
       {}, 0},
      {"the segment replaced by a folder",
       [](DamagedOutbox& t) {
         // The file has to go first, as a folder cannot be created over it. The child `x` keeps
         // the folder from being empty, so a plain remove would not clear it.
         fs::remove(t.Segments()[0]);
         fs::create_directories(t.main() / "0000000000000000.seg" / "x");
       },
       {}, 0},
      {"the segment extended to a sparse 40 GB",
       [](DamagedOutbox& t) { fs::resize_file(t.Segments()[0], 40ull << 30); }, range(10, 40), 0},
      {"the cursor moved past the end: no run confirms what it never wrote, so all is sent again",
       [](DamagedOutbox& t) { Put(t.main() / "acked", "999999"); }, range(0, 40), 0},
      {"the cursor garbled", [](DamagedOutbox& t) { Put(t.main() / "acked", "x7"); }, range(0, 40), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    KilledRun(40);
    {
      // The first ten were confirmed.
      Outbox box(folder(), "1-old");
      box.LoadEarlierRuns();
    }
    // Written by hand after the box is closed, as a plain decimal count of confirmed records. It
    // comes before the damage because two of the cases overwrite it.
    Put(main() / "acked", "10");
    c.damage(*this);
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.kept, c.kept);
    EXPECT_EQ(loaded.torn, c.torn);
  }
}

TEST_F(DamagedOutbox, AMissingOrUnreadableSegmentBetweenOthersIsCountedExactly) {
  KilledRun(40, 200);  // segments of about seven records
  const auto segments = Segments();
  ASSERT_GE(segments.size(), 4u);
  // A segment's file name is the hex number of its first record, so the name of the next readable
  // segment tells how many records were lost before it.
  const auto first = [](const fs::path& p) { return std::stoull(p.stem().string(), nullptr, 16); };
  const int a = static_cast<int>(first(segments[1])), b = static_cast<int>(first(segments[2]));
  const int c = static_cast<int>(first(segments[3]));
  fs::remove(segments[1]);
  Put(segments[2], "not a segment at all");
  testsupport::LogCapture log;
  const Loaded loaded = Load();
  // The deleted segment held `a` up to `b` and the unreadable one `b` up to `c`, so the two
  // together cost `c - a`. At least four segments are needed for `c` to exist.
  EXPECT_EQ(loaded.torn, static_cast<std::uint64_t>(c - a));
  EXPECT_EQ(loaded.kept.size() + loaded.torn, 40u);
  // Nothing was confirmed, so 0 to `a - 1` fill the first `a` places and the next beacon kept is
  // `c`.
  EXPECT_EQ(loaded.kept[static_cast<std::size_t>(a)], c);
  (void)b;
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "is not a readable outbox segment"));
}

// A lost last file is the one no later file's name counts: its count is
// known once the run quit, or once any start loaded the stream (each records
// the stream's end); before that (a killed run's own last file) it cannot be.
TEST_F(DamagedOutbox, ALostLastSegmentIsCountedOnceItsStreamsEndIsRecorded) {
  const struct {
    const char* name;
    bool quit, loadedBefore, deleted;
    bool counted;
    int cursor = 10;  // 0: none, as when nothing was ever confirmed
  } cases[] = {
      {"deleted, the run quit", true, false, true, true},
      {"unreadable, the run quit", true, false, false, true},
      {"unreadable, the run quit, nothing confirmed", true, false, false, true, 0},
      {"deleted, the run quit, nothing confirmed", true, false, true, true, 0},
      {"deleted, a start loaded it and was killed", false, true, true, true},
      {"unreadable, a start loaded it and was killed", false, true, false, true},
      {"deleted, a killed run's own file: nothing tells its count", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    // Without a cursor everything goes into one large segment, so the lost last file is also the
    // only one and `first` is 0.
    KilledRun(40, c.cursor ? 200 : 4u << 20, c.quit);
    if (c.cursor) Put(main() / "acked", std::to_string(c.cursor));
    // Has to run before the damage: this start sees the whole stream and records its end, and that
    // end is what the later count rests on.
    if (c.loadedBefore) EXPECT_EQ(LoadAndKill(), 0u);
    const fs::path last = Segments().back();
    const int first = static_cast<int>(std::stoull(last.stem().string(), nullptr, 16));
    // The last segment must lie wholly past the cursor, or be the whole stream. Otherwise it would
    // hold confirmed beacons and the two sums below would not fit.
    ASSERT_TRUE(first > c.cursor || first == 0);
    if (c.deleted) {
      fs::remove(last);
    } else {
      Put(last, "ZBOXSEG9" + Bytes(last).substr(8));
    }
    const Loaded loaded = Load();
    // If the last segment began at 35 with the cursor at 10, 25 beacons would be kept and 40 - 35
    // = 5 counted lost.
    EXPECT_EQ(loaded.kept.size(), static_cast<std::size_t>(first - c.cursor));
    EXPECT_EQ(loaded.torn, c.counted ? static_cast<std::uint64_t>(40 - first) : 0u);
  }
}

TEST_F(DamagedOutbox, ALossIsCountedOnceThoughTheStartThatFoundItIsKilled) {
  KilledRun(40);
  Put(main() / "acked", "10");
  std::string b = Bytes(Segments()[0]);
  b[RecordAt(14) + 8 + 5] ^= 0x04;
  Put(Segments()[0], b);
  fs::resize_file(Segments()[0], RecordAt(39) + 12);  // and a cut tail
  // Record 14 with its flipped bit and the cut record 39. This start reports both and is then
  // gone, so the next one must not report them again.
  EXPECT_EQ(LoadAndKill(), 2u);
  // Damage found later, even among what was counted, is still counted.
  b = Bytes(Segments()[0]);
  b[RecordAt(20) + 8 + 5] ^= 0x04;
  Put(Segments()[0], b);
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.torn, 1u);
  // 30 unconfirmed beacons less the two counted by the killed start and the one damaged since.
  EXPECT_EQ(loaded.kept.size(), 27u);
}

TEST_F(DamagedOutbox, ARunWithoutItsCommonsHasEveryUnsentBeaconCounted) {
  KilledRun(40);
  Put(main() / "acked", "10");
  fs::remove(folder() / "1-old" / "commons.json");
  testsupport::LogCapture log;
  const Loaded loaded = Load();
  EXPECT_TRUE(loaded.kept.empty());
  // 40 stored less the 10 confirmed: beacons already delivered are not reported as lost.
  EXPECT_EQ(loaded.torn, 30u);
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "has no readable commons record"));
  EXPECT_EQ(Load().torn, 0u);  // set aside: never counted again
}

TEST_F(DamagedOutbox, AnUnreadableFolderGivesOneLineAndKeepsItsBeaconsForLater) {
  KilledRun(5);
  const fs::path kept = dir.path() / "kept-main";
  fs::rename(main(), kept);
  // The link's relative target is its own name, so resolving it fails. The real folder waits
  // outside the outbox meanwhile, where no load can touch it.
  fs::create_directory_symlink("main", main());  // a loop: listing it fails
  {
    testsupport::LogCapture log;
    const Loaded loaded = Load();
    EXPECT_TRUE(loaded.kept.empty());
    EXPECT_EQ(log.Of(engine::LogType::Warning).size(), 1u);
  }
  // Readable again: nothing was lost meanwhile.
  fs::remove(main());
  // The name is free again because `fs::remove` takes away the link itself and does not follow it.
  fs::rename(kept, main());
  EXPECT_EQ(Load().kept.size(), 5u);
}

TEST_F(DamagedOutbox, ASegmentRemovedOrDamagedWhileTheOutboxRunsIsCountedLost) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "damaged");
    OutboxLimits limits;
    limits.memoryBytes = 1;  // everything is read back from the files
    limits.segmentBytes = 200;
    Outbox box(dir.path() / (removed ? "r" : "d"), "1-run", limits);
    box.Append(false, Beacons(10, 40));
    // Three of the 30 are confirmed, so 27 are still owed when the first segment is spoiled.
    auto batch = box.TakeBatch(3, 1 << 20);
    ASSERT_TRUE(batch);
    box.Confirm(*batch, 3);
    std::vector<fs::path> segments;
    for (const auto& e : fs::directory_iterator(dir.path() / (removed ? "r" : "d") / "1-run" / "main"))
      if (e.path().extension() == ".seg") segments.push_back(e.path());
    std::sort(segments.begin(), segments.end());
    if (removed) {
      fs::remove(segments[0]);
    } else {
      // Leaves the eight magic bytes and the first byte of the first record, so the file still
      // opens as a segment but holds no whole record.
      Put(segments[0], Bytes(segments[0]).substr(0, 9) + std::string(300, '#'));
    }
    const std::vector<int> rest = Drain(box);
    const std::uint64_t torn = box.TakeLosses().torn;
    EXPECT_GT(torn, 0u);
    // Every owed beacon is either sent or counted. The three confirmed ones sat in the spoiled
    // segment too and must not be counted with it.
    EXPECT_EQ(rest.size() + torn, 27u);
    // Reading goes on past the bad segment to the end of the stream.
    EXPECT_EQ(rest.back(), 39);
  }
}

// Guards the format on disk. The other tests write and read with the same code, so a change to the
// framing, file names or commons could pass them and still make stored outboxes unreadable.
TEST_F(DamagedOutbox, ASegmentOfThePreviousReleaseIsReadAsItWasWritten) {
  const char* source = std::getenv("BRIMPLE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  fs::copy(fs::path(source) / "tests/zembralib_telemetry/fixtures/outbox-release-1", folder(),
           fs::copy_options::recursive);
  Outbox box(folder(), "2-new");
  box.LoadEarlierRuns();
  EXPECT_EQ(box.TakeLosses().torn, 0u);
  auto batch = box.TakeBatch(10, 1 << 20);
  ASSERT_TRUE(batch);
  ASSERT_TRUE(batch->commons);
  EXPECT_NE(batch->commons->find(R"("run_num":3)"), std::string::npos);
  ASSERT_EQ(batch->entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(batch->entries[i].json.find(R"("event":"fixture.)" + std::to_string(i) + "\""), std::string::npos);
    EXPECT_NE(batch->entries[i].json.find(R"("record_num":)" + std::to_string(40 + i)), std::string::npos);
    // Only the middle record carries the flag, so a reader that ignored it or applied it to the
    // whole batch would fail here.
    EXPECT_EQ(batch->entries[i].logErrorsAsInfo, i == 1);
  }
}

}  // namespace
