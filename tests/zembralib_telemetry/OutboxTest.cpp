// The durable outbox: what survives a kill, a torn tail, a damaged file and
// a full disk budget; and, through the sender against a real server, what
// each kind of answer does to the beacons waiting in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/LoopbackPort.h"
#include "zembralib/engine/core/Device.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/telemetry/outbox/Outbox.h"
#include "zembralib/telemetry/outbox/SegmentFile.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/telemetry/delivery/RetryWaits.h"

namespace {

using Json = nlohmann::ordered_json;
using zembra::BeaconSender;
using zembra::outbox::Outbox;
using zembra::outbox::OutboxLimits;

std::vector<std::pair<std::string, bool>> Beacons(int from, int to) {
  std::vector<std::pair<std::string, bool>> out;
  for (int i = from; i < to; ++i) out.emplace_back(R"({"n":)" + std::to_string(i) + "}", false);
  return out;
}

std::vector<std::string> Drain(Outbox& box) {
  std::vector<std::string> out;
  while (auto batch = box.TakeBatch(3, 1 << 20)) {
    for (const auto& e : batch->entries) out.push_back(e.json);
    box.Confirm(*batch, batch->entries.size());
  }
  return out;
}

class OutboxFiles : public ::testing::Test {
 protected:
  // A run that stored `n` beacons and was killed.
  void KilledRun(const std::string& key, int n, OutboxLimits limits = {}) {
    Outbox box(folder(), key, limits);
    box.SetCommons(R"({"run_id":")" + key + R"("})");
    box.Append(false, Beacons(0, n));
  }
  std::filesystem::path folder() const { return dir.path() / "outbox"; }
  std::filesystem::path segment(const std::string& key) const {
    return folder() / key / "main" / "0000000000000000.seg";
  }
  testsupport::TempDir dir;
};

TEST_F(OutboxFiles, AKilledRunsBeaconsComeBackInOrderWithItsCommons) {
  KilledRun("1-old", 5);
  Outbox box(folder(), "2-new");
  box.Append(false, Beacons(100, 102));
  box.LoadEarlierRuns();
  auto first = box.TakeBatch(10, 1 << 20);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->commons);
  EXPECT_EQ(*first->commons, R"({"run_id":"1-old"})");
  ASSERT_EQ(first->entries.size(), 5u);  // one run a batch, never mixed
  EXPECT_EQ(first->entries[0].json, R"({"n":0})");
  box.Confirm(*first, 5);
  auto second = box.TakeBatch(10, 1 << 20);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->commons);  // this run: the live commons
  EXPECT_EQ(second->entries.size(), 2u);
  box.Confirm(*second, 2);
  EXPECT_EQ(box.Waiting(), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "1-old"));  // a finished run leaves nothing
}

TEST_F(OutboxFiles, ConfirmedBeaconsAreNotSentAgainAfterAKill) {
  {
    Outbox box(folder(), "1-old");
    box.SetCommons("{}");
    box.Append(false, Beacons(0, 6));
    auto batch = box.TakeBatch(4, 1 << 20);
    box.Confirm(*batch, 4);
  }
  Outbox box(folder(), "2-new");
  box.LoadEarlierRuns();
  EXPECT_EQ(Drain(box), (std::vector<std::string>{R"({"n":4})", R"({"n":5})"}));
}

TEST_F(OutboxFiles, ATornTailIsCutOffWithOneLineAndEverythingBeforeItSurvives) {
  KilledRun("1-old", 4);
  {
    // Half a record, as a kill in the middle of a write leaves it.
    std::string framed;
    zembra::outbox::AppendFramed(framed, R"({"n":99})", false);
    std::ofstream out(segment("1-old"), std::ios::binary | std::ios::app);
    out.write(framed.data(), static_cast<std::streamsize>(framed.size() / 2));
  }
  testsupport::LogCapture log;
  Outbox box(folder(), "2-new");
  box.LoadEarlierRuns();
  EXPECT_EQ(box.Waiting(), 4u);
  EXPECT_EQ(box.TakeLosses().torn, 1u);
  EXPECT_EQ(log.Of(engine::LogType::Warning).size(), 1u);
  EXPECT_EQ(Drain(box).size(), 4u);
}

TEST_F(OutboxFiles, UnreadableFilesAreKeptAside) {
  KilledRun("1-old", 2);
  KilledRun("2-old", 2);
  { std::ofstream(segment("1-old"), std::ios::trunc) << "not a segment"; }
  std::filesystem::remove(folder() / "2-old" / "commons.json");
  testsupport::LogCapture log;
  Outbox box(folder(), "3-new");
  box.LoadEarlierRuns();
  EXPECT_EQ(box.Waiting(), 0u);
  int keptAside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    keptAside += entry.path().extension() == ".corrupt";
  EXPECT_EQ(keptAside, 2);  // the garbled segment and the run without its commons
  EXPECT_TRUE(std::filesystem::exists(folder() / "2-old.corrupt"));
  EXPECT_EQ(log.Of(engine::LogType::Warning).size(), 2u);
}

TEST_F(OutboxFiles, PastItsBoundsTheOldestAreDroppedAndCounted) {
  OutboxLimits limits;
  limits.maxBeacons = 10;
  KilledRun("1-old", 6, limits);
  Outbox box(folder(), "2-new", limits);
  box.LoadEarlierRuns();
  box.Append(false, Beacons(100, 109));
  EXPECT_EQ(box.Waiting(), 10u);
  EXPECT_EQ(box.TakeLosses().full, 5u);
  const auto left = Drain(box);
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left.front(), R"({"n":5})");  // the newest of the old run survives
  EXPECT_EQ(left.back(), R"({"n":108})");

  // By size: whole old segments go first.
  limits.maxBeacons = 100000;
  limits.segmentBytes = 64;
  limits.maxBytes = 256;
  Outbox small(dir.path() / "small", "1-run", limits);
  small.Append(false, Beacons(0, 40));
  EXPECT_LT(small.Waiting(), 40u);
  EXPECT_EQ(small.TakeLosses().full, 40u - small.Waiting());
  EXPECT_EQ(Drain(small).back(), R"({"n":39})");
}

TEST_F(OutboxFiles, AKilledRunThatWentOverItsBoundsStartsAgainFromWhatItKept) {
  OutboxLimits limits;
  limits.maxBeacons = 10;
  limits.segmentBytes = 64;
  {
    Outbox box(folder(), "1-old", limits);
    box.SetCommons("{}");
    box.Append(false, Beacons(0, 3));
    auto first = box.TakeBatch(1, 1 << 20);
    box.Confirm(*first, 1);  // a cursor on disk, behind what is dropped next
    for (int i = 3; i < 30; i += 3) box.Append(false, Beacons(i, i + 3));
    EXPECT_EQ(box.TakeLosses().full, 19u);
  }  // killed
  Outbox box(folder(), "2-new", limits);
  box.LoadEarlierRuns();
  EXPECT_EQ(box.Waiting(), 10u);
  const auto left = Drain(box);
  EXPECT_EQ(box.TakeLosses().torn, 0u) << "the dropped ones were counted by the run that dropped them";
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left.front(), R"({"n":20})");
  EXPECT_EQ(left.back(), R"({"n":29})");
}

TEST_F(OutboxFiles, TheSizeBoundCountsOnlyTheUnconfirmedBeaconsOfTheOldestSegment) {
  OutboxLimits limits;
  limits.segmentBytes = 64;  // four records a segment
  limits.maxBytes = 200;
  limits.memoryBytes = 1;  // read back from the files, so the read position is known
  Outbox box(folder(), "1-run", limits);
  box.Append(false, Beacons(0, 8));  // two segments
  auto batch = box.TakeBatch(2, 1 << 20);
  box.Confirm(*batch, 2);
  box.Append(false, Beacons(8, 16));  // past the bound: the oldest segment goes
  const std::uint64_t dropped = box.TakeLosses().full;
  EXPECT_EQ(dropped + box.Waiting(), 14u);
  EXPECT_EQ(dropped % 4, 2u) << "the oldest segment's two confirmed beacons are not counted";
}

TEST_F(OutboxFiles, ABatchAtExactlyItsCeilingIsOneBatchAndOneMoreIsTwo) {
  const std::size_t each = Beacons(0, 1)[0].first.size();
  for (const std::size_t memoryBytes : {std::size_t(16) << 20, std::size_t(1)}) {  // from memory, from the files
    SCOPED_TRACE(memoryBytes == 1 ? "from the files" : "from memory");
    OutboxLimits limits;
    limits.memoryBytes = memoryBytes;
    for (const int n : {7, 8}) {
      for (const bool byBytes : {false, true}) {
        Outbox box(dir.path() / ("c" + std::to_string(memoryBytes) + std::to_string(n) + (byBytes ? "b" : "c")), "1-run", limits);
        box.Append(false, Beacons(0, n));
        std::vector<std::size_t> sizes;
        while (auto b = byBytes ? box.TakeBatch(100, 7 * each) : box.TakeBatch(7, 1 << 20)) {
          sizes.push_back(b->entries.size());
          box.Confirm(*b, b->entries.size());
        }
        EXPECT_EQ(sizes, n == 7 ? std::vector<std::size_t>{7} : std::vector<std::size_t>({7, 1}))
            << n << (byBytes ? " by bytes" : " by count");
      }
    }
  }
}

TEST_F(OutboxFiles, WithoutAUsableFolderBeaconsWaitInMemoryAfterOneWarning) {
  { std::ofstream(dir.path() / "a file") << "x"; }
  testsupport::LogCapture log;
  Outbox box(dir.path() / "a file" / "outbox", "1-run");
  box.Append(false, Beacons(0, 3));
  box.Append(false, Beacons(3, 5));
  EXPECT_FALSE(box.OnDisk());
  EXPECT_EQ(log.Of(engine::LogType::Warning).size(), 1u);
  EXPECT_EQ(Drain(box).size(), 5u);
}

TEST_F(OutboxFiles, ABatchTakenButNotConfirmedIsTakenAgain) {
  // In memory only, too: nothing but a confirmation removes a beacon.
  for (const std::filesystem::path& where : {folder(), std::filesystem::path()}) {
    Outbox box(where, "1-run");
    box.Append(false, Beacons(0, 3));
    auto first = box.TakeBatch(10, 1 << 20);
    ASSERT_TRUE(first);
    auto again = box.TakeBatch(10, 1 << 20);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->entries.size(), 3u) << where;
    EXPECT_EQ(again->entries.front().json, R"({"n":0})");
    EXPECT_EQ(box.TakeLosses().torn, 0u);
  }
}

TEST_F(OutboxFiles, BeaconsPastTheMemoryBudgetAreReadBackFromTheFiles) {
  OutboxLimits limits;
  limits.memoryBytes = 40;  // about four beacons
  Outbox box(folder(), "1-run", limits);
  box.Append(false, Beacons(0, 20));
  const auto all = Drain(box);
  ASSERT_EQ(all.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(all[i], R"({"n":)" + std::to_string(i) + "}");
}

// The start's line counts what earlier runs left, never this run's own
// beacons (already written when the earlier runs are read), in good English.
TEST(OutboxStartLine, CountsOnlyEarlierRunsInTheirNumber) {
  struct Case {
    std::vector<int> earlierRuns;  // beacons each killed run left
    std::string line;              // the info line, or none
  };
  const Case cases[] = {
      {{}, ""},
      {{0}, ""},
      {{1}, "1 beacon of an earlier run waits in the telemetry outbox"},
      {{3}, "3 beacons of an earlier run wait in the telemetry outbox"},
      {{1, 0, 2}, "3 beacons of 2 earlier runs wait in the telemetry outbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.empty() ? "no line" : c.line);
    testsupport::TempDir dir;
    const std::filesystem::path folder = dir.path() / "outbox";
    for (std::size_t i = 0; i < c.earlierRuns.size(); ++i) {
      Outbox killed(folder, std::to_string(i) + "-old");
      killed.SetCommons("{}");
      killed.Append(false, Beacons(0, c.earlierRuns[i]));
    }
    testsupport::LogCapture log;
    Outbox box(folder, "9-new");
    box.SetCommons("{}");
    box.Append(false, Beacons(100, 102));
    box.LoadEarlierRuns();
    std::vector<std::string> lines;
    for (const std::string& m : log.Of(engine::LogType::Log))
      if (m.find("telemetry outbox") != std::string::npos) lines.push_back(m);
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// --- through the sender, against a real server ---

class OutboxDelivery : public telemetrytest::SenderTest {
 protected:
  void Settle() { SenderTest::Settle(std::chrono::seconds(20)); }
  // Waits until nothing is left unconfirmed.
  bool Delivered(std::chrono::seconds limit = std::chrono::seconds(20)) {
    return PumpUntil([] { return BeaconSender::QueuedCount() == 0; }, limit);
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> names;
    for (const auto& b : server.Beacons()) names.push_back(b["event"]);
    return names;
  }
};

TEST_F(OutboxDelivery, ServerErrorsAndGarbageAreRetriedUntilA2xxConfirms) {
  server.ScriptPostAnswers({{500, "", {}}, {503, R"({"error":"busy"})", {}}, {200, "<html>", {}}, {204, "", {}}});
  BeaconSender::Activate(0);
  BeaconSender::Info("level.lost");
  ASSERT_TRUE(server.WaitForPosts(4, std::chrono::seconds(15)));
  ASSERT_TRUE(Delivered());
  // (The failures logged at error level became error beacons of their own.)
  std::size_t carried = 0;
  for (const auto& post : server.Posts()) carried += post["beacons"][0]["event"] == "level.lost";
  EXPECT_EQ(carried, 4u);  // confirmed by the 204: not sent again
}

TEST_F(OutboxDelivery, ARedirectIsNotFollowedAndTheBeaconsStay) {
  server.ScriptPostAnswers({{301, "", {{"Location", "/moved"}}}});
  testsupport::LogCapture log;
  BeaconSender::Activate(0);
  BeaconSender::Info("app.open");
  ASSERT_TRUE(server.WaitForPosts(2, std::chrono::seconds(15)));  // retried at the same address
  ASSERT_TRUE(Delivered());
  bool named = false;
  for (const auto& line : log.Of(engine::LogType::Error)) named |= line.find("/moved") != std::string::npos;
  EXPECT_TRUE(named) << "the line names the new address";
  const auto events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "app.open"), 2);
}

TEST_F(OutboxDelivery, TooLargeSplitsAndOnlyALoneRefusedBeaconIsDroppedAndReported) {
  for (const char* name : {"a", "b", "c", "d"}) BeaconSender::Info(name);
  // [a b c d] 413 -> [a b] ok, [c d] 400 -> [c] ok, [d] 400: refused.
  server.ScriptPostAnswers({{413, "", {}}, {200, "{}", {}}, {400, "", {}}, {200, "{}", {}}, {400, "bad", {}}});
  testsupport::LogCapture log;
  BeaconSender::Activate(0);
  ASSERT_TRUE(server.WaitForPosts(6));
  ASSERT_TRUE(Delivered());
  const auto posts = server.Posts();
  std::vector<std::size_t> sizes;
  for (const auto& post : posts) sizes.push_back(post["beacons"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 2, 2, 1, 1, 1}));
  const Json lost = posts.back()["beacons"][0];
  EXPECT_EQ(lost["event"], "telemetry.lost");
  EXPECT_EQ(lost["level"], "warn");
  EXPECT_EQ(lost["module"], "default");
  EXPECT_EQ(lost["data"], R"({"count":1,"reason":"refused"})");
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "The logging endpoint refused beacon [info] 'd' (HTTP 400"));
}

// One rule per class of answer, with the real sender: the first post (of
// two beacons, or of one) gets the answer, every later one a receipt.
TEST_F(OutboxDelivery, EachClassOfAnswerHasItsOneRule) {
  enum class Then { Confirmed, Split, Refused, KeptWhole };
  struct Case {
    int status;
    const char* body;
    std::size_t beacons;
    Then then;
  };
  const Case cases[] = {
      {200, "{}", 2, Then::Confirmed},         {204, "", 2, Then::Confirmed},
      {200, " \n", 1, Then::Confirmed},        {200, "<html>Log in to the hotel wifi</html>", 2, Then::KeptWhole},
      {400, "", 2, Then::Split},               {413, "", 2, Then::Split},
      {422, "", 2, Then::Split},               {400, "", 1, Then::Refused},
      {413, "", 1, Then::Refused},             {422, "", 1, Then::Refused},
      {302, "", 1, Then::KeptWhole},           {401, "", 1, Then::KeptWhole},
      {403, "", 2, Then::KeptWhole},           {404, "", 1, Then::KeptWhole},
      {404, "", 2, Then::KeptWhole},           {405, "", 1, Then::KeptWhole},
      {408, "", 1, Then::KeptWhole},           {418, "", 1, Then::KeptWhole},
      {429, "", 1, Then::KeptWhole},           {500, R"({"stored":2})", 2, Then::KeptWhole},
      {503, "", 1, Then::KeptWhole},           {599, "", 2, Then::KeptWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " for " + std::to_string(c.beacons) + " beacons, body '" + c.body + "'");
    BeaconSender::ResetForTesting();
    ForgetOutbox();
    const std::size_t before = server.RawPosts().size();
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.status == 302) headers.emplace_back("Location", "/elsewhere");
    server.ScriptPostAnswers({{c.status, c.body, headers}});
    testsupport::LogCapture log;
    // Failures at info level: no error beacons of their own join the posts.
    for (std::size_t i = 0; i < c.beacons; ++i) BeaconSender::Info("b" + std::to_string(i), nullptr, "default", true);
    BeaconSender::Activate(0);
    ASSERT_TRUE(server.WaitForPosts(before + 1));
    ASSERT_TRUE(Delivered());
    // A refusal's loss report goes out once the writer turns the loss
    // ledger into a report, after the refused beacon has left.
    if (c.then == Then::Refused) {
      ASSERT_TRUE(server.WaitForPosts(before + 2, std::chrono::seconds(30)));
      ASSERT_TRUE(Delivered());
    }
    const auto all = server.Posts();
    const std::vector<Json> posts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(posts[0]["beacons"].size(), c.beacons);
    const auto failedLines = [&] {
      const auto lines = log.Of(engine::LogType::Log);
      return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Failed to send", 0) == 0; });
    };
    switch (c.then) {
      case Then::Confirmed:
        EXPECT_EQ(posts.size(), 1u);
        break;
      case Then::KeptWhole:
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1]["beacons"], posts[0]["beacons"]);
        EXPECT_EQ(failedLines(), 1);
        break;
      case Then::Split:
        ASSERT_EQ(posts.size(), 3u);
        EXPECT_EQ(posts[1]["beacons"].size(), 1u);
        EXPECT_EQ(posts[2]["beacons"].size(), 1u);
        EXPECT_EQ(posts[1]["beacons"][0], posts[0]["beacons"][0]);
        EXPECT_EQ(posts[2]["beacons"][0], posts[0]["beacons"][1]);
        break;
      case Then::Refused:
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1]["beacons"][0]["event"], "telemetry.lost");
        EXPECT_EQ(posts[1]["beacons"][0]["data"], R"({"count":1,"reason":"refused"})");
        EXPECT_EQ(log.Of(engine::LogType::Warning).size(), 1u);
        break;
    }
  }
}

// A refused loss report loses what it reported once more: that count goes
// back to the loss reports, and the refused report is not sent again.
TEST_F(OutboxDelivery, ARefusedLossReportIsMergedBackNotResent) {
  server.ScriptPostAnswers({{400, "", {}}, {400, "", {}}});
  BeaconSender::Activate(0);
  BeaconSender::Info("d", nullptr, "default", true);
  // The merged report follows the refused one after the reports' period.
  ASSERT_TRUE(server.WaitForPosts(3, std::chrono::seconds(40)));
  ASSERT_TRUE(Delivered());
  const auto posts = server.Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["beacons"][0]["event"], "d");
  EXPECT_EQ(posts[1]["beacons"][0]["event"], "telemetry.lost");
  EXPECT_EQ(posts[2]["beacons"][0]["event"], "telemetry.lost");
  EXPECT_EQ(posts[2]["beacons"][0]["data"], R"({"count":1,"reason":"refused"})");
  EXPECT_NE(posts[2]["beacons"][0]["record_num"], posts[1]["beacons"][0]["record_num"]);
}

// The wait before each retry, as the sender computes it: never shorter than
// the backoff, whatever Retry-After asks for, and a longer one is honoured.
TEST_F(OutboxDelivery, RetryAfterNeverShortensTheBackoffAndALongerOneIsHonoured) {
  const std::string past = "Sun, 06 Nov 1994 08:49:37 GMT";
  server.ScriptPostAnswers({{503, "", {{"Retry-After", "2"}}},
                            {503, "", {{"Retry-After", "0"}}},
                            {429, "", {{"Retry-After", past}}}});
  zembra::RetryWaits::Clear();
  BeaconSender::Activate(0);
  BeaconSender::Info("x", nullptr, "default", true);
  ASSERT_TRUE(server.WaitForPosts(4, std::chrono::seconds(20)));
  ASSERT_TRUE(Delivered());
  std::vector<long> waits;
  for (const auto wait : zembra::RetryWaits::Recent()) waits.push_back(static_cast<long>(wait.count()));
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_GE(waits[0], 2000);  // the endpoint's wait, longer than the first backoff (at most 1 s)
  EXPECT_GE(waits[1], 1000);  // the second backoff, not 0
  EXPECT_GE(waits[2], 2000);  // the third, doubled again, not 0
}

TEST_F(OutboxDelivery, BeaconsOfAKilledRunGoFirstInTheirOwnBatchWithTheirRunsCommons) {
  BeaconSender::SetLoggingServerUrl(testsupport::ClosedLoopbackUrl("/p1"));  // nothing listens
  BeaconSender::Activate(0);
  BeaconSender::Info("before the kill");
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::QueuedCount() == 1; }));
  // A kill: no flush, no quit. The next run on the same installation.
  NewProcess();
  infra.reset();
  infra = std::make_unique<zembra::ZembralibInfra>("dev", "brimple", "game", "1.2.3");
  BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  BeaconSender::Activate(0);
  BeaconSender::Info("after");
  ASSERT_TRUE(Delivered());
  const auto posts = server.Posts();
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0]["beacons"][0]["event"], "before the kill");
  EXPECT_EQ(posts[0]["beacons"].size(), 1u);
  EXPECT_EQ(posts[0]["common"]["run_num"], 0);
  for (std::size_t i = 1; i < posts.size(); ++i) EXPECT_EQ(posts[i]["common"]["run_num"], 1);
}

TEST_F(OutboxDelivery, RecordNumbersNeverRepeat) {
  std::set<int> seen;
  int highest = -1;
  std::size_t collected = 0;
  const auto collect = [&] {
    const auto beacons = server.Beacons();
    for (; collected < beacons.size(); ++collected) {
      const int n = beacons[collected]["record_num"];
      highest = std::max(highest, n);
      EXPECT_TRUE(seen.insert(n).second) << "record " << n << " repeated";
    }
  };
  BeaconSender::Activate(0);
  // More than a block: the reservation must have moved on with them.
  for (int i = 0; i < zembra::RecordNumbers::kBlock * 3 / 2; ++i) BeaconSender::Info("one");
  Settle();
  collect();
  const std::string device = engine::Device::deviceUniqueIdentifier();

  // A killed run: its unused reservation is one gap, of at most a block.
  zembra::BeaconSender::ResetForTesting();
  zembra::PersistedData::ResetForTesting();
  zembra::PersistedData::MarkRunStart();
  BeaconSender::Activate(0);
  BeaconSender::Info("after a kill");
  Settle();
  const int afterKill = server.Beacons().back()["record_num"];
  EXPECT_GT(afterKill, highest);
  EXPECT_LE(afterKill, highest + 1 + zembra::RecordNumbers::kBlock);
  collect();

  // prefs.json lost, device_id kept: the counter lives beside device_id.
  NewProcess();
  std::filesystem::remove(dir.path() / "data" / "prefs.json");
  engine::PlayerPrefs::Store().DeleteAll();
  zembra::PersistedData::MarkRunStart();
  BeaconSender::Activate(0);
  BeaconSender::Info("after prefs.json was lost");
  Settle();
  collect();
  EXPECT_EQ(engine::Device::deviceUniqueIdentifier(), device);

  // The counter's own file lost too: a new identity, so nothing can repeat under the old one.
  NewProcess();
  std::filesystem::remove(dir.path() / "data" / "prefs.json");
  std::filesystem::remove(dir.path() / "data" / "record_num");
  engine::PlayerPrefs::Store().DeleteAll();
  zembra::PersistedData::MarkRunStart();
  EXPECT_NE(engine::Device::deviceUniqueIdentifier(), device);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "device_id.previous"));
}

}  // namespace
