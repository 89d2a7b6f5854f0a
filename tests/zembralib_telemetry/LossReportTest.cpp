// Reports of lost beacons ("telemetry.lost") never cause a loss of their
// own: at the outbox's bound the oldest real beacons go, counted, and the
// merged count reaches the server once it answers; what a run drops at exit
// is reported by the next run. Against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "tests/support/LoopbackPort.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/telemetry/LossLedger.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using Json = nlohmann::ordered_json;
using zembra::BeaconSender;

class LossReports : public telemetrytest::SenderTest {
 protected:
  bool Delivered(std::chrono::seconds limit = std::chrono::seconds(30)) {
    return PumpUntil([] { return BeaconSender::QueuedCount() == 0; }, limit);
  }
  // Reported counts by reason, and how many reports carried them.
  std::map<std::string, std::int64_t> Reported(std::size_t* reports = nullptr) const {
    std::map<std::string, std::int64_t> lost;
    for (const auto& b : server.Beacons()) {
      if (b["event"] != "telemetry.lost") continue;
      const Json data = Json::parse(b["data"].get<std::string>());
      lost[data["reason"]] += data["count"].get<std::int64_t>();
      if (reports) ++*reports;
    }
    return lost;
  }
};

TEST_F(LossReports, AtTheBoundTheOldestRealBeaconsGoCountedAndEveryMissingNumberIsReported) {
  const std::int64_t first = zembra::RecordNumbers::Peek();  // this run's first number
  BeaconSender::SetOutboxLimits(64ull << 20, 50);
  BeaconSender::SetLoggingServerUrl(testsupport::ClosedLoopbackUrl("/p1"));  // the endpoint is down
  testsupport::LogCapture log;
  BeaconSender::Activate(0);
  for (int i = 0; i < 2000; ++i) BeaconSender::Info("real", Json{{"i", i}});
  // Everything recorded is stored or dropped; the bound holds with room for the reports.
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::QueuedCount() <= 50 + 4; }, std::chrono::seconds(20)));
  std::size_t linesAtTheBound = 0;  // besides each beacon's own line
  for (const auto& e : log.entries()) linesAtTheBound += e.message.find(" beacon] ") == std::string::npos;

  BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  // Counts merge while a report waits; the rest follow in the next report.
  const auto missingNumbers = [&] {
    std::set<std::int64_t> seen;
    std::int64_t top = -1;
    for (const auto& b : server.Beacons()) {
      seen.insert(b["record_num"].get<std::int64_t>());
      top = std::max(top, b["record_num"].get<std::int64_t>());
    }
    return top + 1 - first - static_cast<std::int64_t>(seen.size());
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        const auto lost = Reported();
        return Delivered(std::chrono::seconds(0)) && lost.count("outbox_full") && lost.at("outbox_full") == missingNumbers();
      },
      std::chrono::seconds(60)))
;
  std::size_t reports = 0;
  const auto lost = Reported(&reports);
  std::set<std::int64_t> numbers;
  std::int64_t highest = -1;
  std::size_t real = 0;
  for (const auto& b : server.Beacons()) {
    EXPECT_TRUE(numbers.insert(b["record_num"].get<std::int64_t>()).second) << "stored twice: " << b.dump();
    highest = std::max(highest, b["record_num"].get<std::int64_t>());
    real += b["event"] == "real";
  }
  const std::int64_t missing = highest + 1 - first - static_cast<std::int64_t>(numbers.size());
  EXPECT_GT(missing, 1900);
  EXPECT_EQ(lost.at("outbox_full"), missing) << "every number missing is a counted loss";
  EXPECT_LE(reports, 3u) << "reports are merged, not one per loss";
  EXPECT_GE(real, 40u) << "the newest real beacons are kept, not displaced by reports";
  EXPECT_LE(linesAtTheBound, 12u) << "the log stays flat at the bound";
}

// Beacons stamped before activation wait in the early stream and are held
// for their modifiers; those the bound drops meanwhile are not stored again
// when activation prepares the held ones.
TEST_F(LossReports, EarlyBeaconsTheBoundDroppedAreNotSentAtActivation) {
  const std::int64_t first = zembra::RecordNumbers::Peek();
  BeaconSender::SetOutboxLimits(64ull << 20, 50);
  BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  for (int i = 0; i < 300; ++i) BeaconSender::Info("early", Json{{"i", i}});
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::QueuedCount() <= 50; }, std::chrono::seconds(20)));
  BeaconSender::Activate(0);
  ASSERT_TRUE(PumpUntil([&] { return Delivered(std::chrono::seconds(0)) && Reported().count("outbox_full"); },
                        std::chrono::seconds(60)));
  std::set<std::int64_t> early;
  for (const auto& b : server.Beacons())
    if (b["event"] == "early") early.insert(b["record_num"].get<std::int64_t>());
  EXPECT_EQ(early.size(), 50u) << "only the newest, within the bound";
  EXPECT_EQ(*early.begin(), first + 250);
  EXPECT_EQ(Reported().at("outbox_full"), 250) << "each early beacon stored or counted, never both";
}

TEST_F(LossReports, BeaconsDroppedAtExitAreReportedByTheNextRun) {
  // No usable folder for the outbox: its beacons wait in memory only.
  { std::ofstream(dir.path() / "data" / "outbox") << "a file where the outbox folder should be"; }
  for (int i = 0; i < 5; ++i) BeaconSender::Info("in memory only");  // never activated: nothing posted
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::QueuedCount() == 5; }));
  NewProcess();  // a clean quit: the five are counted in the loss file
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / zembra::LossLedger::kFileName));
  std::filesystem::remove(dir.path() / "data" / "outbox");
  BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  BeaconSender::Activate(0);
  BeaconSender::Info("next run");
  ASSERT_TRUE(PumpUntil([&] { return Reported().count("exit") > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(Reported().at("exit"), 5);
  ASSERT_TRUE(Delivered());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / zembra::LossLedger::kFileName))
      << "reported counts leave the file";
}

TEST_F(LossReports, ABeaconRecordedAfterTheQuitIsCountedForTheNextRun) {
  BeaconSender::Activate(0);
  BeaconSender::Info("before the quit");
  Settle();
  BeaconSender::Shutdown();
  BeaconSender::Info("after the quit");
  const Json counts = Json::parse(dir.Read("data/" + std::string(zembra::LossLedger::kFileName)));
  EXPECT_EQ(counts["exit"], 1);
}

TEST_F(LossReports, AnUnreadableLossFileIsOneLineAndNoCrash) {
  for (const char* content : {"{\"exit\":", "[1,2]", "{\"exit\":-4}"}) {
    dir.Write("data/" + std::string(zembra::LossLedger::kFileName), content);
    testsupport::LogCapture log;
    zembra::LossLedger ledger(dir.path() / "data" / zembra::LossLedger::kFileName);
    EXPECT_TRUE(ledger.Peek().empty()) << content;
    EXPECT_LE(log.Of(engine::LogType::Warning).size(), 1u);
  }
}

}  // namespace

namespace {

TEST_F(LossReports, ThreadsRecordingThroughTheQuitLeaveNoGapAndEveryBeaconIsStoredOrCounted) {
  const std::int64_t first = zembra::RecordNumbers::Peek();
  BeaconSender::Activate(0);
  std::atomic<bool> going{true};
  std::atomic<std::int64_t> recorded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      while (going.load()) {
        BeaconSender::Info("through the quit");
        ++recorded;
      }
    });
  }
  ASSERT_TRUE(PumpUntil([&] { return recorded.load() > 3000; }));
  BeaconSender::Shutdown();  // the quit, while they record
  ASSERT_TRUE(PumpUntil([&] { return recorded.load() > 3500; })) << "recording after the quit goes on";
  going = false;
  for (auto& t : threads) t.join();
  const std::int64_t stored = std::stoll(dir.Read("data/record_num"));

  // The next run sends what the quit left, and reports what it counted.
  NewProcess();
  BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  zembra::PersistedData::MarkRunStart();
  BeaconSender::Activate(0);
  BeaconSender::Info("next run");
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::int64_t sent = 0;
        for (const auto& b : server.Beacons()) sent += b["event"] == "through the quit";
        return Delivered(std::chrono::seconds(0)) && sent + Reported()["exit"] == recorded.load();
      },
      std::chrono::seconds(20)))
      << "every beacon recorded through the quit is delivered or counted: recorded " << recorded.load() << ", sent "
      << [&] {
           std::int64_t sent = 0;
           for (const auto& b : server.Beacons()) sent += b["event"] == "through the quit";
           return sent;
         }()
      << ", counted " << Reported()["exit"] << ", waiting " << BeaconSender::QueuedCount() << ", numbered "
      << stored - first;
  std::set<std::int64_t> numbers;
  for (const auto& b : server.Beacons()) {
    EXPECT_TRUE(numbers.insert(b["record_num"].get<std::int64_t>()).second);
    if (b["event"] == "next run") {
      EXPECT_EQ(b["record_num"], stored) << "the next run starts where the quit stored";
    }
  }
  for (std::int64_t n = first; n <= *numbers.rbegin(); ++n) {
    if (!numbers.count(n)) {
      ADD_FAILURE() << "a clean quit left a gap at " << n;
      break;
    }
  }
}

}  // namespace
