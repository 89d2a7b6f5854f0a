// The beacon sender against a real logging endpoint: batching around
// activation and posts in flight, the exact document, failures and their
// log lines, modifiers, telemetry switched off, and the recording thread.
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/tasks/Run.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/telemetry/BeaconIndividuals.h"

namespace telemetrytest {
namespace {

using Json = nlohmann::ordered_json;
using zembra::BeaconSender;

// Names come back in the order the beacons are given, so comparing the result checks order and
// duplicates as well as presence. The beacons are const here, so operator[] cannot add a missing
// "event": the key must already be there.
std::vector<std::string> Events(const std::vector<Json>& beacons) {
  std::vector<std::string> names;
  for (const auto& b : beacons) names.push_back(b["event"].get<std::string>());
  return names;
}

// Json is the ordered variant, which keeps keys in document order; comparing this list therefore
// pins the order of the fields on the wire. Plain nlohmann::json would return them sorted.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class BeaconSenderTest : public telemetrytest::SenderTest {
 protected:
  // Also the error beacons that failed posts wrote: they are recorded on the
  // main thread after the failure, and their own post, still in flight,
  // would otherwise set the failing reason of the next case.
  void SettleWithErrorBeacons() {
    // The order matters: the first settle lets the post fail, RunPending then runs the main-thread
    // work that records the error beacon, and the second settle brings that beacon's own post to
    // an end.
    Settle();
    engine::MainThread::RunPending();
    Settle();
  }
};

TEST_F(BeaconSenderTest, BeaconsQueuedBeforeActivationGoInOnePostInOrderWithTheModifiers) {
  BeaconSender::AddModifier("tag", [](zembra::BeaconIndividuals& beacon, Json& data) {
    data["tagged"] = true;
    beacon.config_ver = "9.9.9";
  });
  BeaconSender::Info("a");
  BeaconSender::Info("b", Json{{"k", 1}});
  BeaconSender::Warn("c");
  EXPECT_EQ(BeaconSender::QueuedCount(), 3u);
  Settle();  // inactive: nothing leaves
  EXPECT_TRUE(server.RawPosts().empty());

  BeaconSender::Activate(0);
  ASSERT_TRUE(server.WaitForPosts(1));
  // WaitForPosts(1) returns as soon as one post is there. Settling afterwards gives a wrongly
  // split batch time to show up, which is what makes the exact count below meaningful.
  Settle();
  ASSERT_EQ(server.Posts().size(), 1u);
  const auto beacons = server.Beacons();
  EXPECT_EQ(Events(beacons), (std::vector<std::string>{"a", "b", "c"}));
  // The caller's key comes first because the modifier adds "tagged" to a map that already holds
  // "k", and insertion order is kept.
  EXPECT_EQ(beacons[1]["data"], R"({"k":1,"tagged":true})");
  for (const auto& b : beacons) EXPECT_EQ(b["config_ver"], "9.9.9");
  EXPECT_EQ(beacons[2]["level"], "warn");

  // Active with interval 0: each later beacon has its own post.
  BeaconSender::Info("d");
  // The count runs from the start of the test: the batch of three was post 1, so "d" is post 2.
  ASSERT_TRUE(server.WaitForPosts(2));
  EXPECT_EQ(Events(server.Beacons()).back(), "d");
}

TEST_F(BeaconSenderTest, APostInFlightGathersLaterBeaconsIntoOneFurtherPost) {
  testsupport::LogCapture log;
  BeaconSender::Activate(0);
  // The held post still counts as arrived, so the wait below succeeds while the sender goes on
  // waiting for its answer.
  server.HoldPosts(1);
  BeaconSender::Info("first");
  ASSERT_TRUE(server.WaitForPosts(1));
  BeaconSender::Info("second");
  BeaconSender::Info("third");
  // Both are stored while the first post is still unanswered (a beacon the
  // writer has not stored yet would rightly go on its own): the writer logs
  // each beacon as it stores it, and QueuedCount waits for a store under way.
  ASSERT_TRUE(PumpUntil([&] { return log.Contains(engine::LogType::Log, "[info beacon] third {}"); }));
  // The count includes the beacon in flight: "first", posted but unanswered, plus "second" and
  // "third".
  EXPECT_EQ(BeaconSender::QueuedCount(), 3u);
  server.ReleasePosts();
  ASSERT_TRUE(server.WaitForPosts(2));
  Settle();
  const auto posts = server.Posts();
  ASSERT_EQ(posts.size(), 2u);  // the third beacon's flush found the queue empty
  EXPECT_EQ(Events(std::vector<Json>(posts[1]["beacons"].begin(), posts[1]["beacons"].end())),
            (std::vector<std::string>{"second", "third"}));
}

TEST_F(BeaconSenderTest, OneBatchOnTheWire) {
  BeaconSender::Activate(0);
  // In a braced list, nlohmann turns a list of pairs that start with a string into an object, so
  // {{"x", "y"}} becomes {"x":"y"} and not a nested array. 0.5 is exact in binary, so its text can
  // be compared literally.
  BeaconSender::Info("level.lost", Json{{"level_num", 2}, {"score", 7}, {"ratio", 0.5}, {"nested", {{"x", "y"}}}});
  BeaconSender::Info("app.keepalive");
  Settle();
  // Beacons are counted here, not posts: with interval 0 the second may share the first one's post
  // or travel in its own. The checks on the document therefore use the first post and its first
  // beacon.
  ASSERT_EQ(server.Beacons().size(), 2u);
  // rfind with position 0 is a prefix test, so a parameter such as a charset after the media type
  // is accepted.
  EXPECT_EQ(server.ContentTypes()[0].rfind("application/json", 0), 0u);
  const Json post = server.Posts()[0];
  EXPECT_EQ(Keys(post), (std::vector<std::string>{"beacons", "common", "client_sending_time_ms"}));
  const Json& b = post["beacons"][0];
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"level", "module", "event", "data", "profiles", "experiments",
                                                "fps_data", "config_ver", "local_time", "local_date", "record_num",
                                                "time_ms", "record_age_ms", "session_num", "session_ms", "run_ms"}));
  EXPECT_EQ(b["level"], "info");
  EXPECT_EQ(b["module"], "default");
  // "data" is a string holding the map's own JSON, types kept.
  ASSERT_TRUE(b["data"].is_string());
  EXPECT_EQ(b["data"], R"({"level_num":2,"score":7,"ratio":0.5,"nested":{"x":"y"}})");
  EXPECT_TRUE(b["profiles"].is_object());
  EXPECT_TRUE(b["experiments"].is_null());
  EXPECT_TRUE(b["fps_data"].is_null());
  EXPECT_TRUE(b["config_ver"].is_null());
  EXPECT_TRUE(std::regex_match(b["local_time"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(b["local_date"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d)")));
  for (const char* key : {"record_num", "time_ms", "record_age_ms", "session_num", "session_ms", "run_ms"}) {
    EXPECT_TRUE(b[key].is_number_integer()) << key;
  }
  // Unix time in milliseconds does not fit in 32 bits. The equalities below are exact, so both
  // ages must be derived from this very stamp and not from a second reading of the clock: a start
  // at 1000 and a stamp of 1250 must give run_ms 250.
  const std::int64_t time = b["time_ms"];
  EXPECT_EQ(b["run_ms"], time - zembra::GameLifecycleEvents::StartUnixTimeMs());
  EXPECT_EQ(b["record_age_ms"], time - zembra::PersistedData::FirstRunUnixTimeMs());
  // Greater or equal, since recording and sending can fall within the same millisecond.
  EXPECT_GE(post["client_sending_time_ms"].get<std::int64_t>(), time);

  const Json& c = post["common"];
  EXPECT_EQ(Keys(c), (std::vector<std::string>{"system", "component", "hostname", "env", "ver", "os_name",
                                                "os_major", "ua_name", "country", "owner_company",
                                                "timezone_offset_min", "run_id", "run_num"}));
  const std::string id = engine::Device::deviceUniqueIdentifier();
  EXPECT_EQ(c["system"], "brimple");
  EXPECT_EQ(c["component"], "game");
  EXPECT_EQ(c["env"], "dev");
  EXPECT_EQ(c["ver"], "1.2.3");
  EXPECT_EQ(c["hostname"], engine::Device::deviceType() + "__" + engine::Device::deviceModel() + "__" + id);
  EXPECT_EQ(c["os_name"], "Other");  // Linux
  // For a system the parser does not know, the major version is the whole text, as in the "Linux
  // 5.4" row of OperatingSystemTable. This and the "Other" above tie the test to a Linux host.
  EXPECT_EQ(c["os_major"], engine::Device::operatingSystem());
  EXPECT_TRUE(c["country"].is_null());
  EXPECT_EQ(c["owner_company"], "zembra");
  EXPECT_TRUE(c["timezone_offset_min"].is_number_integer());
  EXPECT_EQ(c["run_id"], std::to_string(zembra::GameLifecycleEvents::StartUnixTimeMs()) + "__" + id);
  EXPECT_EQ(c["run_num"], 0);

  // No data: the text {}.
  EXPECT_EQ(server.Beacons()[1]["data"], "{}");
}

TEST_F(BeaconSenderTest, AnyTextReachesTheServerAsValidJson) {
  const std::string awkward = std::string("quote \" backslash \\ newline \n tab \t bell \x07 ") + "caf\xC3\xA9";
  BeaconSender::Activate(0);
  BeaconSender::Info(awkward, Json{{"text", awkward}}, awkward);
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so just the 0xC3 is
  // replaced and the bracket survives. 0xFF cannot occur in UTF-8 at all.
  BeaconSender::Info(std::string("broken \xC3("), Json{{"broken", std::string("\xFF")}});
  Settle();
  const auto beacons = server.Beacons();  // each post parses
  ASSERT_EQ(beacons.size(), 2u);
  EXPECT_EQ(beacons[0]["event"], awkward);
  EXPECT_EQ(beacons[0]["module"], awkward);
  // "data_json" is not among the keys OneBatchOnTheWire finds in a post; it is there on what
  // Beacons() returns and gives access to the values inside the "data" text.
  EXPECT_EQ(beacons[0]["data_json"]["text"], awkward);
  // Bytes that are not UTF-8 arrive as replacement characters.
  EXPECT_EQ(beacons[1]["event"], "broken \xEF\xBF\xBD(");
  EXPECT_EQ(beacons[1]["data_json"]["broken"], "\xEF\xBF\xBD");
}

TEST_F(BeaconSenderTest, FailedPostsWriteOneLineAtTheLevelTheLastBeaconAskedFor) {
  struct Case {
    std::vector<bool> errorsAsInfo;  // one per beacon, in order
    engine::LogType level;
    std::string line;
  };
  // A lone beacon is named by level and event, while a larger batch is given by its size. The
  // mixed rows show that the last flag decides: false, false, true logs at Log, and true, true,
  // false at Error.
  const Case cases[] = {
      {{false}, engine::LogType::Error, "Failed to send beacon [info] 'app.open', fail reason: "},
      {{true}, engine::LogType::Log, "Failed to send beacon [info] 'app.open', fail reason: "},
      {{false, false, false}, engine::LogType::Error, "Failed to send 3 beacons, fail reason: "},
      {{false, false, true}, engine::LogType::Log, "Failed to send 3 beacons, fail reason: "},
      {{true, true, false}, engine::LogType::Error, "Failed to send 3 beacons, fail reason: "},
  };
  server.AnswerPostsWith("this is not JSON");
  for (const Case& c : cases) {
    // A repeated failure is not reported again until the endpoint answers, so with one sender for
    // the whole table the later cases could find no line to count.
    FreshSender();
    testsupport::LogCapture log;
    // Recording comes before activation so that the case's beacons leave as one batch; otherwise
    // the line could name one beacon instead of three.
    for (bool asInfo : c.errorsAsInfo) BeaconSender::Info("app.open", nullptr, "default", asInfo);
    BeaconSender::Activate(0);
    SettleWithErrorBeacons();
    const auto lines = log.Of(c.level);
    // Lines were already filtered by level, so a message at the wrong level counts as 0. The match
    // covers the start alone because the text of the reason follows it.
    const auto found = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(c.line) == 0; });
    EXPECT_EQ(found, 1) << c.line << " x" << c.errorsAsInfo.size();
  }
}

// Which beacons a failing post carries depends on when each was stored
// (the error beacon of a failure may go with the next one): only the lines
// are counted, whatever batch each names.
TEST_F(BeaconSenderTest, AnEndpointThatKeepsFailingIsReportedOnceUntilItAnswersAgain) {
  server.AnswerPostsWith("this is not JSON");
  BeaconSender::Activate(0);
  testsupport::LogCapture log;
  // The prefix fits both forms of the message, for one beacon and for several. The capture spans
  // the whole test, so the count is cumulative: 1 after two failures in a row, 2 once a success
  // has come between.
  const auto failures = [&] {
    const auto lines = log.Of(engine::LogType::Error);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("Failed to send ", 0) == 0; });
  };
  BeaconSender::Info("one");
  Settle();
  BeaconSender::Info("two");
  Settle();
  EXPECT_EQ(failures(), 1);
  server.AnswerPostsWith("{}");
  BeaconSender::Info("three");
  Settle();
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "Beacons reach the logging endpoint again"));
  server.AnswerPostsWith("this is not JSON");
  BeaconSender::Info("four");
  Settle();
  EXPECT_EQ(failures(), 2);
}

TEST_F(BeaconSenderTest, ARetriedBatchIsReportedOnceAtTheLevelOfItsLastBeacon) {
  server.AnswerPostsWith("this is not JSON");
  testsupport::LogCapture log;
  const auto failures = [&](engine::LogType level) {
    const auto lines = log.Of(level);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("Failed to send 2 beacons", 0) == 0; });
  };
  // The order is the point: "loud" is last and asks for errors as errors, so the batch reports at
  // Error although "quiet" asked for Log.
  BeaconSender::Info("quiet", nullptr, "default", /*logErrorsAsInfo=*/true);
  BeaconSender::Info("loud");
  BeaconSender::Activate(0);
  // Each settle makes one more attempt at once: the same batch, the same reason.
  for (int attempt = 0; attempt < 3; ++attempt) Settle();
  EXPECT_GE(server.RawPosts().size(), 3u);
  EXPECT_EQ(failures(engine::LogType::Error), 1);
  EXPECT_EQ(failures(engine::LogType::Log), 0);
}

TEST_F(BeaconSenderTest, AFailingModifierCostsOnlyItsOwnPart) {
  // The throwing modifier is added first, so the test also shows that the ones after it still run
  // and that the beacon is still delivered.
  BeaconSender::AddModifier("bad", [](zembra::BeaconIndividuals&, Json&) { throw engine::Error("boom"); });
  BeaconSender::AddModifier("good", [](zembra::BeaconIndividuals&, Json& data) { data["good"] = 1; });
  testsupport::LogCapture log;
  BeaconSender::Info("x");
  BeaconSender::Activate(0);
  ASSERT_TRUE(server.WaitForPosts(1));
  Settle();
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Failed to execute beacon modifier bad, fail reason: boom"));
  EXPECT_EQ(server.Beacons().at(0)["data"], R"({"good":1})");
  // The log line of each sent beacon.
  EXPECT_TRUE(log.Contains(engine::LogType::Log, R"([info beacon] x {"good":1})"));
}

TEST_F(BeaconSenderTest, ModifiersRunInTheOrderAddedAndAReplacedOneKeepsItsPlace) {
  // Each modifier appends its mark to what earlier ones left, so the final string spells the order
  // they ran in. value() throws on anything but an object, so this relies on data being an object
  // even for a beacon recorded without data.
  const auto appending = [](std::string mark) {
    return [mark](zembra::BeaconIndividuals&, Json& data) {
      data["order"] = data.value("order", std::string()) + mark;
    };
  };
  BeaconSender::AddModifier("first", appending("1"));
  BeaconSender::AddModifier("second", appending("2"));
  // Replacing "first" in place gives "3" and then "32". Moving it to the end would give "23", and
  // keeping both would give "123".
  BeaconSender::AddModifier("first", appending("3"));
  BeaconSender::Info("x");
  BeaconSender::Activate(0);
  ASSERT_TRUE(server.WaitForPosts(1));
  Settle();
  EXPECT_EQ(server.Beacons().at(0)["data"], R"({"order":"32"})");
}

TEST_F(BeaconSenderTest, WithNoEndpointBeaconsAreLoggedAndNothingIsPosted) {
  BeaconSender::SetLoggingServerUrl("");
  testsupport::LogCapture log;
  BeaconSender::Activate(0);
  BeaconSender::Info("app.keepalive");
  Settle();
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "[info beacon] app.keepalive {}"));
  // Both levels are checked because a failed post can be logged at either, depending on the
  // beacon's own flag.
  EXPECT_FALSE(log.Contains(engine::LogType::Error, "Failed"));
  EXPECT_FALSE(log.Contains(engine::LogType::Log, "Failed"));
  EXPECT_TRUE(server.RawPosts().empty());
}

TEST_F(BeaconSenderTest, BeaconsFromEightThreadsAreAllDeliveredInOrderWithUniqueNumbers) {
  BeaconSender::Activate(0);
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value: the loop changes it while the threads are already running.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) BeaconSender::Info("t" + std::to_string(t), Json{{"i", i}});
    });
  }
  // Joining first guarantees that all 3200 beacons have been recorded before the settle that is to
  // deliver them.
  for (auto& thread : threads) thread.join();
  Settle();
  const auto beacons = server.Beacons();
  ASSERT_EQ(beacons.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<int> numbers;
  // operator[] starts an unseen thread name at 0, and the post-increment in the loop then expects
  // 0, 1, 2 and so on; a lost, repeated or swapped beacon breaks the sequence.
  std::map<std::string, int> nextOfThread;
  // Starting at -1 lets a first record number of 0 pass. Numbers must grow strictly but may have
  // gaps.
  int previous = -1;
  for (const auto& b : beacons) {
    const int number = b["record_num"];
    EXPECT_GT(number, previous) << "numbers follow the order of stamping";
    previous = number;
    numbers.insert(number);
    // Each thread's beacons arrive in the order it recorded them.
    EXPECT_EQ(b["data_json"]["i"], nextOfThread[b["event"]]++);
  }
  EXPECT_EQ(numbers.size(), beacons.size());
}

TEST(BeaconCommons, OperatingSystemTable) {
  struct Case {
    const char* text;
    const char* name;
    const char* major;
  };
  // The version is cut at its first dot, so 10.15.7 gives "10", and it stays text. "iOS" and
  // "iPhone OS" share one name. An unknown family becomes "Other" with the full text as its major
  // version, whereas a known family without a version gives an empty one.
  const Case cases[] = {
      {"Windows 10 (10.0.0) 64bit", "Windows", "10"},
      {"Mac OS X 10.15.7", "Mac OS", "10"},
      {"iOS 14.2", "iPhone OS", "14"},
      {"iPhone OS 14.2", "iPhone OS", "14"},
      {"Android OS 10 / API-29 (QKQ1.190910.002)", "Android OS", "10"},
      {"Linux 5.4", "Other", "Linux 5.4"},
      {"Windows", "Windows", ""},  // too few words: no major version
      {"Mac OS", "Mac OS", ""},
  };
  for (const Case& c : cases) {
    const auto os = zembra::BeaconCommons::ParseOperatingSystem(c.text);
    EXPECT_EQ(os.name, c.name) << c.text;
    EXPECT_EQ(os.major, c.major) << c.text;
  }
}

}  // namespace
}  // namespace telemetrytest
