// A data folder on a real full disk (a small tmpfs in a private mount
// namespace): record numbers never repeat, the small files that must not
// fail get the ballast's room, the outbox frees what it can, and the
// preference writer logs a failure once, not once a frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "zembralib/engine/storage/Ballast.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "tests/support/SmallDisk.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/telemetry/outbox/Outbox.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testsupport::SmallDisk;
using zembra::BeaconSender;
using zembra::RecordNumbers;

class FullDisk : public telemetrytest::TelemetryTest {
 protected:
  // The data folder on the small disk, as a new process finds it.
  fs::path OnTheDisk() {
    const fs::path data = SmallDisk::Folder() / "data";
    fs::create_directories(data);
    engine::Application::SetPersistentDataPath(data);
    NewProcess();
    return data;
  }
  std::vector<std::int64_t> Numbers() const {
    std::vector<std::int64_t> out;
    for (const auto& b : server.Beacons()) out.push_back(b["record_num"].get<std::int64_t>());
    return out;
  }
};

TEST_F(FullDisk, RecordNumbersNeverRepeatAndWaitWhileNoReservationCanBeStored) {
  BRIMPLE_ON_A_SMALL_DISK("1m");
  const fs::path data = OnTheDisk();
  zembra::PersistedData::MarkRunStart();
  ASSERT_TRUE(fs::exists(data / engine::Ballast::kFileName)) << "the first small file made the ballast";
  const fs::path filler = SmallDisk::Fill(data);
  testsupport::LogCapture log;
  BeaconSender::Activate(0);
  // Past half a block the reservation is extended: the ballast makes room.
  for (int i = 0; i < 600; ++i) BeaconSender::Info("one");
  ASSERT_TRUE(PumpUntil([] { return RecordNumbers::Peek() == 600; })) << RecordNumbers::Peek();
  EXPECT_FALSE(fs::exists(data / engine::Ballast::kFileName));
  std::int64_t reserved = 0;
  std::ifstream(data / RecordNumbers::kFileName) >> reserved;
  EXPECT_EQ(reserved, 1500);  // a block past the number that asked for it
  // Now nothing is left to give: numbering stops exactly at the reservation.
  SmallDisk::Fill(data, "filler2");
  for (int i = 0; i < 1200; ++i) BeaconSender::Info("two");
  ASSERT_TRUE(PumpUntil([] { return RecordNumbers::Peek() == 1500; })) << RecordNumbers::Peek();
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::QueuedCount() <= 300 + 2; }, std::chrono::seconds(20)));
  std::size_t lines = 0;
  for (const auto& e : log.entries()) lines += e.message.find(" beacon] ") == std::string::npos;
  EXPECT_LE(lines, 6u) << "a full disk is a few lines, not one a beacon";
  // Killed here, with its highest number one below the stored reservation.
  const auto before = Numbers();
  const std::set<std::int64_t> unique(before.begin(), before.end());
  EXPECT_EQ(unique.size(), before.size());
  EXPECT_EQ(*unique.rbegin(), 1499);

  fs::remove(filler);
  fs::remove(data / "filler2");
  zembra::BeaconSender::ResetForTesting();
  zembra::PersistedData::ResetForTesting();
  zembra::PersistedData::MarkRunStart();
  BeaconSender::Activate(0);
  BeaconSender::Info("after the kill");
  ASSERT_TRUE(PumpUntil([&] { return Numbers().size() > before.size(); }, std::chrono::seconds(20)));
  EXPECT_EQ(Numbers().back(), 1500) << "the next run starts at the reservation: no number repeats";
}

TEST_F(FullDisk, ConfirmedSegmentsGoEvenWhileTheDiskIsFullAndTheRestWaitsInMemory) {
  BRIMPLE_ON_A_SMALL_DISK("1m");
  const fs::path data = OnTheDisk();
  zembra::outbox::OutboxLimits limits;
  limits.segmentBytes = 16 * 1024;
  zembra::outbox::Outbox box(data / "outbox", "1-run", limits);
  testsupport::LogCapture log;
  std::int64_t n = 0;
  // Until the disk is full and a write fails.
  while (box.OnDisk() && n < 100000) {
    std::vector<std::pair<std::string, bool>> group;
    for (int i = 0; i < 20; ++i, ++n) group.emplace_back(R"({"n":)" + std::to_string(n) + ",\"pad\":\"" + std::string(200, 'p') + "\"}", false);
    box.Append(false, std::move(group));
  }
  ASSERT_FALSE(box.OnDisk());
  box.Append(false, {{R"({"n":"in memory"})", false}});
  EXPECT_EQ(log.Of(engine::LogType::Warning).size(), 1u);
  std::uint64_t taken = 0;
  while (auto batch = box.TakeBatch(100, 1 << 20)) {
    taken += batch->entries.size();
    box.Confirm(*batch, batch->entries.size());
  }
  EXPECT_EQ(taken, static_cast<std::uint64_t>(n) + 1) << "nothing lost";
  EXPECT_EQ(box.TakeLosses().full + box.TakeLosses().torn, 0u);
  std::size_t segments = 0;
  for (const auto& e : fs::recursive_directory_iterator(data / "outbox")) segments += e.path().extension() == ".seg";
  EXPECT_EQ(segments, 0u) << "every confirmed segment is removed, the one that failed too";
}

TEST_F(FullDisk, PreferencesOnAFullDiskAreOneLineAndAreSavedOnceThereIsRoom) {
  BRIMPLE_ON_A_SMALL_DISK("1m");
  const fs::path data = OnTheDisk();
  engine::PlayerPrefs::SetInt("a", 1);
  engine::PlayerPrefs::Store().SaveInBackground();
  engine::PlayerPrefs::Store().WaitForBackgroundWrites();
  const fs::path filler = SmallDisk::Fill(data);
  fs::remove(data / engine::Ballast::kFileName);  // given up already
  SmallDisk::Fill(data, "filler2");
  testsupport::LogCapture log;
  for (int frame = 0; frame < 300; ++frame) {
    engine::PlayerPrefs::SetInt("frame", frame);
    engine::PlayerPrefs::Store().SaveInBackground();
  }
  engine::PlayerPrefs::Store().WaitForBackgroundWrites();
  EXPECT_LE(log.Of(engine::LogType::Error).size(), 1u);
  fs::remove(filler);
  fs::remove(data / "filler2");
  // Retried with backoff, with the newest values.
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::ifstream in(data / "prefs.json");
        return Json::parse(in, nullptr, false).value("frame", -1) == 299 &&
               log.Contains(engine::LogType::Log, "Saved preferences again");
      },
      std::chrono::seconds(40)));
}

}  // namespace
