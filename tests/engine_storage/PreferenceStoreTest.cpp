/*
 * Checks the key-value store kept in one JSON file, both alone and as the engine drives it through
 * PlayerPrefs. Setters change the values in memory and mark the store dirty; Save writes before it
 * returns, while SaveInBackground leaves the write to a writer, so WaitForBackgroundWrites or the
 * store's end must come before the file is read back. Several tests prove a write by opening a
 * second store on the same path, which sees only what reached the disk.
 */
#include "zembralib/engine/storage/Ballast.h"
#include "zembralib/engine/storage/PreferenceStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::PreferenceStore;
using testsupport::TempDir;

TEST(PreferenceStore, AbsentKeysAndSlotsOfTheOtherKindGiveTheDefault) {
  TempDir dir;
  PreferenceStore store(dir / "prefs.json");
  EXPECT_EQ(store.GetInt("missing", 7), 7);
  EXPECT_EQ(store.GetString("missing", "fallback"), "fallback");
  store.SetString("name", "brick");
  store.SetInt("count", 3);
  // A slot keeps the kind it was set with. The other getter does not convert it: "brick" read as
  // an int gives the caller's -1, and 3 read as a string gives "x".
  EXPECT_EQ(store.GetInt("name", -1), -1);
  EXPECT_EQ(store.GetString("count", "x"), "x");
  EXPECT_TRUE(store.HasKey("name"));
  store.DeleteKey("name");
  EXPECT_FALSE(store.HasKey("name"));
}

TEST(PreferenceStore, ValuesSurviveAReloadAndTheFileIsOneJsonObject) {
  TempDir dir;
  {
    PreferenceStore store(dir / "prefs.json");
    store.SetInt("game.top_score", 42);
    // The lowest 32-bit value, the edge of the range a slot accepts.
    store.SetInt("min", INT32_MIN);
    store.SetString("country_code", "SE");
    // The bytes C3 A5 are one UTF-8 character, and the quotes need escaping in JSON; both must
    // come back unchanged.
    store.SetString("unicode", "f\xC3\xA5gel \"quoted\"");
    EXPECT_TRUE(store.dirty());
    store.Save();
    EXPECT_FALSE(store.dirty());
  }
  // Read with the JSON library rather than the store, so the format itself is checked: the dot in
  // a key is part of a flat name, not a nested object.
  const auto doc = nlohmann::json::parse(dir.Read("prefs.json"));
  EXPECT_EQ(doc["game.top_score"], 42);
  EXPECT_EQ(doc["country_code"], "SE");

  PreferenceStore again(dir / "prefs.json");
  EXPECT_EQ(again.GetInt("game.top_score"), 42);
  EXPECT_EQ(again.GetInt("min"), INT32_MIN);
  EXPECT_EQ(again.GetString("unicode"), "f\xC3\xA5gel \"quoted\"");
  // Loading is not a change, so a store just read has nothing to save.
  EXPECT_FALSE(again.dirty());
}

TEST(PreferenceStore, SavingLeavesNoTemporaryFilesBehind) {
  TempDir dir;
  PreferenceStore store(dir / "prefs.json");
  // The first save creates the file and the next two replace it, so both paths must clean up.
  for (int i = 0; i < 3; ++i) {
    store.SetInt("k", i);
    store.Save();
  }
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.insert(entry.path().filename());
  // Beside it, the room kept for it on a full disk.
  EXPECT_EQ(files, (std::set<std::string>{"prefs.json", engine::Ballast::kFileName}));
}

// Every way prefs.json can be unusable: the game still starts, the file is kept aside.
TEST(PreferenceStore, CorruptFileIsLoggedKeptAsideAndTheStoreStartsEmpty) {
  // The last two cases give a length because a std::string made from a bare literal would end at
  // the first NUL and lose the part under test.
  const std::string cases[] = {
      "{\"game.top_score\": 4",                   // torn write
      "[1, 2, 3]",                                // not an object
      "{\"a\": 1.5}",                             // a float is no slot of ours
      "{\"a\": 99999999999}",                     // out of 32-bit range
      "{\"a\": 18446744073709551615}",            // 2^64 - 1 must not wrap to -1
      "{\"a\": 9223372036854775808}",             // 2^63 must not wrap either
      "\xFF\xFE garbage",                         // not text at all
      "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",  // nested past any stack
      "{\"a\": \"" + std::string(1024 * 1024, 'x') + "\"}",  // larger than any store of ours
      std::string("{\"game.top_score\": 4}\0garbage", 28),  // bytes after the end, behind a NUL
      std::string("{\"a\": 12\0", 10),                        // a NUL where the text goes on
  };
  for (const std::string& content : cases) {
    // Cut to 40 characters, as some cases are far too long to print.
    SCOPED_TRACE(content.substr(0, 40));
    TempDir dir;
    dir.Write("prefs.json", content);
    // The capture must exist before the store, because the file is read and the error logged
    // during construction.
    testsupport::LogCapture log;
    PreferenceStore store(dir / "prefs.json");
    EXPECT_FALSE(store.HasKey("game.top_score"));
    EXPECT_FALSE(store.HasKey("a"));
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "prefs.json"));
    // The content is moved aside byte for byte, so nothing the player had is overwritten by the
    // next save.
    EXPECT_EQ(dir.Read("prefs.json.corrupt"), content);
    EXPECT_FALSE(std::filesystem::exists(dir / "prefs.json"));

    // A bad file does not disable the store: the next save makes a new prefs.json that loads
    // normally.
    store.SetInt("fresh", 1);
    store.Save();
    EXPECT_EQ(PreferenceStore(dir / "prefs.json").GetInt("fresh"), 1);
  }
}

TEST(PreferenceStore, UnwritableFolderIsLoggedAndTheStoreStaysDirty) {
  TempDir dir;
  PreferenceStore store(dir / "no-such-folder" / "prefs.json");
  testsupport::LogCapture log;
  store.SetInt("k", 1);
  store.Save();
  // A failed save keeps the store dirty, so the unsaved values still count as waiting for a later
  // save.
  EXPECT_TRUE(store.dirty());
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Could not save preferences"));
}

TEST(PlayerPrefs, SavedAtTheEndOfADirtyFrameAndAtQuit) {
  TempDir dir;
  // PlayerPrefs keeps prefs.json under this path, so it points at the temporary folder before the
  // engine is made.
  engine::Application::SetPersistentDataPath(dir.path());
  engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
  // A frame in which nothing was set writes no file.
  engine.RunFrames(1);
  EXPECT_FALSE(std::filesystem::exists(dir / "prefs.json"));

  engine::PlayerPrefs::SetInt("game.top_score", 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "prefs.json"));  // not before the frame ends
  engine.RunFrames(1);
  engine::PlayerPrefs::Store().WaitForBackgroundWrites();  // written off the main thread
  EXPECT_EQ(PreferenceStore(dir / "prefs.json").GetInt("game.top_score"), 5);

  engine::PlayerPrefs::SetString("late", "yes");
  engine.RequestQuit();
  // No wait follows this frame, so the write at quit must be complete when RunFrames returns.
  engine.RunFrames(1);
  EXPECT_TRUE(engine.hasQuit());
  EXPECT_EQ(PreferenceStore(dir / "prefs.json").GetString("late"), "yes");
}

TEST(PreferenceStore, BackgroundWritesKeepTheNewestStateAndRetryFailures) {
  TempDir dir;
  {
    PreferenceStore store(dir / "prefs.json");
    // The saves may overtake the writer. Only the newest state, 50, has to be on disk at the end,
    // not each value on the way.
    for (int i = 1; i <= 50; ++i) {
      store.SetInt("n", i);
      store.SaveInBackground();
      // The store is clean once the state is handed over, not when the write has finished.
      EXPECT_FALSE(store.dirty());
    }
    store.WaitForBackgroundWrites();
    EXPECT_EQ(PreferenceStore(dir / "prefs.json").GetInt("n"), 50);
    store.SetInt("n", 51);
    store.SaveInBackground();
  }  // the store's end waits for its writer
  EXPECT_EQ(PreferenceStore(dir / "prefs.json").GetInt("n"), 51);

  testsupport::LogCapture log;
  PreferenceStore lost(dir / "no-such-folder" / "prefs.json");
  lost.SetInt("k", 1);
  lost.SaveInBackground();
  lost.WaitForBackgroundWrites();
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Could not save preferences"));
  lost.SetInt("k", 2);
  // Stands for 100 frames with the folder still absent. The failure was logged for k = 1, so these
  // calls must add no second line.
  for (int frame = 0; frame < 100; ++frame) lost.SaveInBackground();
  lost.WaitForBackgroundWrites();
  EXPECT_EQ(log.Of(engine::LogType::Error).size(), 1u) << "one line for the failure, not one a frame";
  std::filesystem::create_directories(dir / "no-such-folder");
  // The writer tries again by itself, with backoff and the newest values.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // SaveInBackground is not called again, so only the writer's own retry can produce the file. The
  // deadline turns a retry that never comes into a failed check instead of an endless loop.
  while (PreferenceStore(dir / "no-such-folder" / "prefs.json").GetInt("k") != 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(PreferenceStore(dir / "no-such-folder" / "prefs.json").GetInt("k"), 2);
}

}  // namespace
