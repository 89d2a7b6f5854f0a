// The beacon collector against batches built exactly as the game sends them.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

// Runs the collector end to end: a test starts its own server, sends batches over HTTP, and then
// judges the outcome from the other side, by SQL on the database file or by the store's dashboard
// query. The answer alone is not enough, since a batch could be acknowledged and lost, or refused
// and half kept. Bodies are parsed here without exceptions, so an answer that is not JSON becomes
// a discarded value that fails the caller's check. The result is dereferenced unchecked, so
// callers first assert that a response arrived.
nlohmann::json BodyOf(const httplib::Result& r) { return nlohmann::json::parse(r->body, nullptr, false); }

TEST(Collector, StoresEveryBeaconWithItsCommonsAndSummaries) {
  RunningDevServer dev;
  auto client = dev.Client();
  // The ordered type keeps sys_deviceModel ahead of note. A plain json object would sort its keys,
  // and its dump would no longer show whether the stored text kept the sender's order. The markup
  // and the two-byte letter must come through unescaped.
  const ordered_json open = {{"sys_deviceModel", "PC"}, {"note", "<b>é</b>"}};
  // Record numbers start at 41, so a row's position cannot pass for its record_num.
  const std::string body = Batch({{.event = "app.open", .data = open, .record_num = 41},
                                  {.event = "level.start", .data = {{"level_num", 1}}, .record_num = 42},
                                  {.event = "level.lost", .data = {{"level_num", 1}, {"score", 7}}, .record_num = 43}});
  const auto r = client.Post("/p1", body, "application/json");
  // A result is empty when no response came, and the lines below dereference it.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, R"({"stored":3,"duplicates":0})");

  // Ordering by id fixes the insertion order that the row indices rely on. Values come back as
  // text, so numbers are compared as strings.
  const auto rows = QueryRows(dev.dbPath(),
                              "SELECT event, record_num, data, device_id, country, config_ver, run_num, hostname,"
                              " experiments, owner_company, timezone_offset_min FROM beacons ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "app.open");
  EXPECT_EQ(rows[0][2], open.dump());  // the data text exactly as sent
  EXPECT_EQ(rows[2][0], "level.lost");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i][1], std::to_string(41 + i));
  EXPECT_EQ(rows[0][3], "dev-1");
  EXPECT_EQ(rows[0][4], "DE");
  EXPECT_EQ(rows[0][5], "1.0.0");
  EXPECT_EQ(rows[0][6], "1");
  EXPECT_EQ(rows[0][7], "Desktop__PC__dev-1");
  // Compared as parsed JSON, so spacing and key order do not matter here, unlike the data column
  // above.
  EXPECT_EQ(nlohmann::json::parse(rows[0][8]), nlohmann::json({{"tapsleep_v1", "0.3"}}));
  EXPECT_EQ(rows[0][9], "zembra");
  EXPECT_EQ(rows[0][10], "60");

  // The summaries are checked apart from the rows: only level.lost carries a score, so there is
  // one score entry, while all three beacons count towards the single fps value and the single
  // minute.
  const auto d = dev.store->QueryDashboard(NowMs());
  EXPECT_EQ(d.totalBeacons, 3);
  ASSERT_EQ(d.scores.size(), 1u);
  EXPECT_EQ(d.scores[0].value, 7);
  ASSERT_EQ(d.fps.size(), 1u);
  EXPECT_EQ(d.fps[0].value, 60);
  EXPECT_EQ(d.fps[0].count, 3);
  ASSERT_EQ(d.eventsPerMinute.size(), 1u);
  EXPECT_EQ(d.eventsPerMinute[0].count, 3);
  ASSERT_EQ(d.latestBeacons.size(), 3u);
  // The newest beacon comes first, so the last one of the batch leads.
  EXPECT_EQ(d.latestBeacons[0].event, "level.lost");
}

// Device a sends session numbers 1, 1 and 2 over two runs. Session 1 continues into run 2 and
// counts once, which gives 2 sessions and not 3.
TEST(Collector, CountsRunsAndSessionsPerDeviceAndDevicesPerExperimentValue) {
  RunningDevServer dev;
  auto client = dev.Client();
  const ordered_json fast = {{"speed_1_2", "1"}};
  const ordered_json slow = {{"speed_1_2", "2"}};
  // Device a: run 1 in session 1, run 2 over sessions 1 and 2; device b: one run.
  const std::pair<std::string, ordered_json> posts[] = {
      {Batch({{.record_num = 1, .session_num = 1, .experiments = fast}}, Commons("a", 1)), {}},
      {Batch({{.record_num = 2, .session_num = 1, .experiments = fast},
              {.record_num = 3, .session_num = 2, .experiments = fast}},
             Commons("a", 2)),
       {}},
      {Batch({{.record_num = 1, .session_num = 1, .experiments = slow}}, Commons("b", 1)), {}},
  };
  // Stops at the first post that is not stored, because the counts below need all three.
  for (const auto& [body, unused] : posts) ASSERT_EQ(client.Post("/p1", body, "application/json")->status, 200);

  const auto d = dev.store->QueryDashboard(NowMs());
  EXPECT_EQ(d.totalDevices, 2);
  // Keyed by device, so the order of the dashboard's list does not matter. A device missing from
  // it would read as {0, 0} and fail the comparison.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> devices;
  for (const auto& v : d.devices) devices[v.device_id] = {v.runs, v.sessions};
  EXPECT_EQ(devices["a"], std::make_pair(std::int64_t{2}, std::int64_t{2}));
  EXPECT_EQ(devices["b"], std::make_pair(std::int64_t{1}, std::int64_t{1}));
  // Two entries for one experiment, one for each value seen; the indices below expect value "1"
  // before value "2".
  ASSERT_EQ(d.experiments.size(), 2u);
  EXPECT_EQ(d.experiments[0].value, "1");
  EXPECT_EQ(d.experiments[0].devices, 1);  // device a, however many beacons it sent
  EXPECT_EQ(d.experiments[1].value, "2");
  EXPECT_EQ(d.experiments[1].devices, 1);
}

// One good batch sets the baseline; each damaged batch is then posted to the same server, and the
// table counts are compared once at the end. A single row kept from any of them shows up there.
TEST(Collector, BadBatchesAreRefusedWithJsonAndLeaveTheDatabaseUnchanged) {
  RunningDevServer dev;
  auto client = dev.Client();
  ASSERT_EQ(client.Post("/p1", Batch({{}}), "application/json")->status, 200);
  // The good batch's summaries rolled up now, so the background roll-up
  // cannot change the tables between the two counts.
  dev.store->RollUp();
  const auto before = TableCounts(dev.dbPath());

  // Starts from a valid batch as a JSON tree and lets the case damage one thing before it is
  // turned into text, so the refusal can only be owed to that damage.
  const auto withBeacon = [](const std::function<void(ordered_json&)>& change) {
    ordered_json doc = BatchJson({Beacon({}), Beacon({})});
    change(doc["beacons"][1]);  // the first beacon is fine: nothing of the batch may be kept
    return doc.dump();
  };
  // The same for damage outside a single beacon: the envelope, the common members or the list
  // itself.
  const auto withBatch = [](const std::function<void(ordered_json&)>& change) {
    ordered_json doc = BatchJson({Beacon({})});
    change(doc);
    return doc.dump();
  };
  // The data member is a string that itself holds JSON, so it can be wrong as a member or wrong
  // inside. The deeply nested texts have balanced brackets, so no syntax error ends the parse
  // early. The strings with a NUL are built with explicit lengths, since a plain literal would end
  // at the NUL and lose the bytes behind it. Size is the one reason answered 413 instead of 400.
  const struct {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"not JSON", "beacons: none", 400},
      {"empty", "", 400},
      {"an array", "[]", 400},
      {"truncated", Batch({{}}).substr(0, 100), 400},
      {"no beacons", withBatch([](auto& d) { d.erase("beacons"); }), 400},
      {"beacons not an array", withBatch([](auto& d) { d["beacons"] = ordered_json::object(); }), 400},
      {"no common", withBatch([](auto& d) { d.erase("common"); }), 400},
      {"common lacks run_num", withBatch([](auto& d) { d["common"].erase("run_num"); }), 400},
      {"no sending time", withBatch([](auto& d) { d.erase("client_sending_time_ms"); }), 400},
      {"beacon not an object", withBatch([](auto& d) { d["beacons"].push_back(5); }), 400},
      {"record_num missing", withBeacon([](auto& b) { b.erase("record_num"); }), 400},
      {"record_num a string", withBeacon([](auto& b) { b["record_num"] = "7"; }), 400},
      {"event a number", withBeacon([](auto& b) { b["event"] = 3; }), 400},
      {"data an object, not a JSON string", withBeacon([](auto& b) { b["data"] = {{"score", 1}}; }), 400},
      {"data not JSON", withBeacon([](auto& b) { b["data"] = "{score:1"; }), 400},
      {"data JSON but not an object", withBeacon([](auto& b) { b["data"] = "[1,2]"; }), 400},
      {"data nested too deep", withBeacon([](auto& b) { b["data"] = std::string(5000, '[') + std::string(5000, ']'); }),
       400},
      {"experiment value not text", withBeacon([](auto& b) { b["experiments"] = {{"x", 1}}; }), 400},
      {"body nested too deep", std::string(100000, '[') + std::string(100000, ']'), 400},
      {"bytes behind a NUL after the body", Batch({{}}) + std::string(1, '\0') + "garbage", 400},
      {"data with bytes behind a NUL", withBeacon([](auto& b) { b["data"] = std::string("{}\0x", 4); }), 400},
      {"10 MB body", std::string(10 * 1024 * 1024, ' '), 413},
  };
  // The error names what is wrong (empty: any error).
  const auto expectRefused = [&](const std::string& what, const std::string& body, int status,
                                 const std::string& named = "") {
    // All cases share these assertions, so the trace is what tells which one failed.
    SCOPED_TRACE(what);
    const auto r = client.Post("/p1", body, "application/json");
    // A fatal assertion leaves only this lambda, so the remaining cases still run.
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, status);
    const auto answer = BodyOf(r);
    ASSERT_TRUE(answer.is_object() && answer.contains("error") && answer["error"].is_string()) << r->body;
    // An empty text is found at position 0, which is how the default accepts any message.
    EXPECT_NE(answer["error"].get<std::string>().find(named), std::string::npos) << r->body;
  };
  for (const auto& c : cases) expectRefused(c.what, c.body, c.status);

  // Every member the game always sends, missing and of a wrong type: a
  // member that stopped being required would be stored empty instead.
  enum Kind { kText, kTextOrNull, kInteger, kObject, kObjectOrNull, kJsonText };
  // Picks a value as close to acceptable as the kind allows: null for text that may not be null, a
  // number where null would be fine, and 1.5 for an integer, which a check for merely being a
  // number would let through.
  const auto wrongValue = [](Kind kind) {
    switch (kind) {
      case kText: return ordered_json(nullptr);
      case kTextOrNull: return ordered_json(5);
      case kInteger: return ordered_json(1.5);
      case kObject:
      case kObjectOrNull: return ordered_json("x");
      case kJsonText: return ordered_json(5);
    }
    // Each kind has returned above; this only gives the lambda a value on its last path.
    return ordered_json();
  };
  const std::pair<const char*, Kind> beaconMembers[] = {
      {"level", kText},          {"module", kText},       {"event", kText},         {"data", kJsonText},
      {"profiles", kObject},     {"experiments", kObjectOrNull}, {"fps_data", kObjectOrNull},
      {"config_ver", kTextOrNull}, {"local_time", kText},  {"local_date", kText},    {"record_num", kInteger},
      {"time_ms", kInteger},     {"record_age_ms", kInteger}, {"session_num", kInteger}, {"session_ms", kInteger},
      {"run_ms", kInteger}};
  const std::pair<const char*, Kind> commonMembers[] = {
      {"system", kText},     {"component", kText},  {"hostname", kText},      {"env", kText},
      {"ver", kText},        {"os_name", kText},    {"os_major", kText},      {"ua_name", kText},
      {"country", kTextOrNull}, {"owner_company", kText}, {"timezone_offset_min", kInteger}, {"run_id", kText},
      {"run_num", kInteger}};
  // A member added to the fixture but not to these tables fails here, so the tables cannot fall
  // behind. A misspelt name fails further down: erasing nothing leaves the batch valid, and it is
  // not refused.
  ASSERT_EQ(std::size(beaconMembers), Beacon({}).size());
  ASSERT_EQ(std::size(commonMembers), Commons().size());
  for (const auto& [name, kindOf] : beaconMembers) {
    const std::string member = name;
    const Kind kind = kindOf;  // a lambda may not capture a structured binding (clang 14)
    // The member's own name must appear in the error. With 16 beacon and 13 common members, each
    // tried missing and wrong, the two loops send 58 batches.
    expectRefused("beacon without " + member, withBeacon([&](auto& b) { b.erase(member); }), 400, member);
    expectRefused("beacon with a wrong " + member, withBeacon([&](auto& b) { b[member] = wrongValue(kind); }), 400,
                  member);
  }
  for (const auto& [name, kindOf] : commonMembers) {
    const std::string member = name;
    const Kind kind = kindOf;
    expectRefused("common without " + member, withBatch([&](auto& d) { d["common"].erase(member); }), 400, member);
    expectRefused("common with a wrong " + member,
                  withBatch([&](auto& d) { d["common"][member] = wrongValue(kind); }), 400, member);
  }
  expectRefused("a sending time that is text", withBatch([](auto& d) { d["client_sending_time_ms"] = "now"; }), 400,
                "client_sending_time_ms");
  // An empty list is of the right type, so it needs its own check beside the missing and mistyped
  // ones above.
  expectRefused("no beacons in the list", withBatch([](auto& d) { d["beacons"] = ordered_json::array(); }), 400,
                "beacons");
  dev.store->RollUp();  // a refused batch would have left something to roll up
  EXPECT_EQ(TableCounts(dev.dbPath()), before);
}

// A request's Content-Length is read before its body: one that is not a
// length is refused at once, 400, not answered 408 once the server has
// waited out its request time for a body that does not come.
TEST(Collector, AnUnreadableContentLengthIsRefusedAtOnce) {
  RunningDevServer dev;
  // Several of these begin with a usable number: a lenient parser would read 5 from "5x" and "5,
  // 6", and 0 from "0x10". The long one has 23 digits, more than 64 bits can hold.
  for (const std::string length : {"-5", "abc", "5x", "+5", "0x10", "99999999999999999999999", "5, 6"}) {
    SCOPED_TRACE("Content-Length: " + length);
    // Written to the socket by hand, because an HTTP client would work out its own Content-Length.
    // The headers end and no body follows.
    const std::string answer =
        RawExchange(dev.server->port(), "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                        "Content-Length: " + length + "\r\n\r\n",
                    std::chrono::seconds(30));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"error":)"), std::string::npos) << answer;
  }
  // Two lengths that disagree say nothing trustworthy either.
  const std::string twice = RawExchange(dev.server->port(),
                                        "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
                                        "Content-Length: 3\r\n\r\n{}",
                                        std::chrono::seconds(30));
  EXPECT_EQ(twice.rfind("HTTP/1.1 400", 0), 0u) << twice;
  EXPECT_EQ(TableCounts(dev.dbPath())["beacons"], 0);
}

TEST(Collector, ConcurrentClientsAllGetStored) {
  RunningDevServer dev;
  // 6 clients with 10 batches of 20 beacons make 60 answers and 1200 rows.
  constexpr int kClients = 6, kBatches = 10, kBeacons = 20;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value, since the loop changes it while earlier threads
    // still run. The rest is shared by reference and outlives the joins.
    clients.emplace_back([&, c] {
      auto client = dev.Client();
      for (int b = 0; b < kBatches; ++b) {
        std::vector<BeaconSpec> specs(kBeacons);
        // Gives each client the numbers 0 to 199 without repeats: batch 9 holds 180 to 199.
        // Different devices reuse the same numbers, and those must not be taken for duplicates.
        for (int i = 0; i < kBeacons; ++i) specs[i].record_num = b * kBeacons + i;
        const auto r = client.Post("/p1", Batch(specs, Commons("device-" + std::to_string(c))), "application/json");
        // Successes are only counted in the threads and checked after the join. The counter is
        // atomic because all clients raise it.
        if (r && r->status == 200) ++ok;
      }
    });
  }
  // Both the counter and the database are final only once every client has finished.
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, kClients * kBatches);
  EXPECT_EQ(TableCounts(dev.dbPath())["beacons"], kClients * kBatches * kBeacons);
  EXPECT_EQ(dev.store->QueryDashboard(NowMs()).totalDevices, kClients);
}

TEST(Collector, ExtremeNumbersAreStoredAndTheDashboardStillRenders) {
  RunningDevServer dev;
  auto client = dev.Client();
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  std::vector<ordered_json> beacons;
  // The same extreme goes into the time, the record number and the event's own data, so storing,
  // summing up and rendering all meet it.
  for (const std::int64_t n : {lowest, highest, std::int64_t{0}}) {
    ordered_json b = Beacon({.event = "level.lost", .data = {{"level_num", n}, {"score", n}}});
    b["time_ms"] = n;
    b["record_num"] = n;
    b["fps_data"] = {{"fps_avg", 1e300}, {"fps_duration", -1}};
    beacons.push_back(b);
  }
  ASSERT_EQ(client.Post("/p1", BatchJson(beacons).dump(), "application/json")->status, 200);
  const auto page = client.Get("/dashboard");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // All 19 digits must appear: a detour through a double would turn 9223372036854775807 into
  // 9223372036854775808.
  EXPECT_NE(page->body.find(std::to_string(highest)), std::string::npos);
  // Past 64 bits is not an integer the store can keep.
  ordered_json tooLarge = BatchJson({Beacon({})});
  // The JSON parser reads 18446744073709551615 as a valid unsigned integer, so checking the type
  // is not enough; the range has to be checked too.
  tooLarge["beacons"][0]["record_num"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(client.Post("/p1", tooLarge.dump(), "application/json")->status, 400);
}

TEST(Collector, CountryLookupAndUnknownPathsAnswerJson) {
  RunningDevServer dev("SE");
  auto client = dev.Client();
  const auto country = client.Get("/");
  ASSERT_TRUE(country);
  EXPECT_EQ(country->status, 200);
  // Compares the whole object, so an additional member would fail as well.
  EXPECT_EQ(BodyOf(country), nlohmann::json({{"cc", "SE"}}));
  const auto missing = client.Get("/nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(BodyOf(missing).contains("error"));
  // The path exists but only for POST, hence 405 with an Allow header instead of the 404 above.
  const auto wrongMethod = client.Get("/p1");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
  EXPECT_EQ(wrongMethod->get_header_value("Allow"), "POST");
  EXPECT_TRUE(BodyOf(wrongMethod).contains("error"));
}

}  // namespace
}  // namespace devtest
