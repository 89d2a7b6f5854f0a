/*
 * Checks ZembraPrefs against the PlayerPrefs slots beneath it: how bools, ints, strings and 64-bit
 * integers are stored, and what a read gives when a slot is missing or malformed. The fixture
 * builds a headless engine over a temporary data path for each test. Tests often write through one
 * interface and read through the other, so they fix the stored form as well as the round trip.
 */
#include "zembralib/core/ZembraPrefs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::PlayerPrefs;
using zembra::ZembraPrefs;

class ZembraPrefsTest : public ::testing::Test {
 protected:
  ZembraPrefsTest() {
    previous_ = engine::Application::persistentDataPath();
    // Set before the engine is built, so the engine never starts on the previous path.
    engine::Application::SetPersistentDataPath(dir_.path());
    engine_ = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
  }
  ~ZembraPrefsTest() override {
    // The engine goes first, while the path still points at the folder it was using.
    engine_.reset();
    if (!previous_.empty()) engine::Application::SetPersistentDataPath(previous_);
  }

  testsupport::TempDir dir_;
  std::filesystem::path previous_;
  std::unique_ptr<engine::Engine> engine_;
};

TEST_F(ZembraPrefsTest, BoolsAreIntegerSlotsAndOnlyOneIsTrue) {
  EXPECT_FALSE(ZembraPrefs::GetBool("audio.enabled"));
  EXPECT_TRUE(ZembraPrefs::GetBool("audio.enabled", true));
  ZembraPrefs::SetBool("audio.enabled", false);
  // The -1 default tells a stored 0 from a missing slot.
  EXPECT_EQ(PlayerPrefs::GetInt("audio.enabled", -1), 0);
  EXPECT_FALSE(ZembraPrefs::GetBool("audio.enabled", true));
  ZembraPrefs::SetBool("audio.enabled", true);
  EXPECT_EQ(PlayerPrefs::GetInt("audio.enabled", -1), 1);
  PlayerPrefs::SetInt("two", 2);
  // The default serves only a missing slot: a stored 2 is neither 1 nor absent, so it reads as
  // false.
  EXPECT_FALSE(ZembraPrefs::GetBool("two", true));
}

TEST_F(ZembraPrefsTest, IntsAndStringsUseTheirOwnSlots) {
  EXPECT_EQ(ZembraPrefs::GetInt("runs_seen"), 0);
  ZembraPrefs::SetInt("runs_seen", -5);
  EXPECT_EQ(ZembraPrefs::GetInt("runs_seen"), -5);
  EXPECT_FALSE(ZembraPrefs::GetString("country_code").has_value());
  ZembraPrefs::SetString("country_code", "SE");
  EXPECT_EQ(ZembraPrefs::GetString("country_code"), "SE");
  EXPECT_EQ(PlayerPrefs::GetString("country_code"), "SE");
}

TEST_F(ZembraPrefsTest, LongsLiveUnderThePrefixAsDecimalText) {
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  ZembraPrefs::SetInt("x", 7);
  // Same name as the int above, yet both survive, since the long goes to "zembra_long_x".
  ZembraPrefs::SetLong("x", lowest);
  EXPECT_EQ(PlayerPrefs::GetString("zembra_long_x"), "-9223372036854775808");
  EXPECT_EQ(ZembraPrefs::GetLong("x"), lowest);
  EXPECT_EQ(ZembraPrefs::GetInt("x"), 7);
  ZembraPrefs::SetLong("big", 1735689600123);
  EXPECT_EQ(ZembraPrefs::GetLong("big", -1), 1735689600123);
}

TEST_F(ZembraPrefsTest, UnreadableLongsGiveTheDefault) {
  EXPECT_EQ(ZembraPrefs::GetLong("never", -1), -1);
  // The fourth text is one above the largest 64-bit value, so overflow gives the default and is
  // not clamped.
  for (const char* text : {"abc", "", "12abc", "9223372036854775808", "1.5", "--1"}) {
    PlayerPrefs::SetString("zembra_long_t", text);
    EXPECT_EQ(ZembraPrefs::GetLong("t", -7), -7) << '"' << text << '"';
  }
  PlayerPrefs::SetString("zembra_long_t", " +42 ");
  EXPECT_EQ(ZembraPrefs::GetLong("t", -7), 42);
}

}  // namespace
