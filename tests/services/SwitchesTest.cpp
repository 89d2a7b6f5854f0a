// The sound and vibration switches with their buttons on the home screen.
#include "zembralib/engine/storage/PreferenceStore.h"
#include "services/AudioSystem.h"
#include "services/ToggleImageButton.h"
#include "services/VibrateSystem.h"
#include "tests/services/ServicesFixture.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

using servicestest::ServicesTest;

namespace {

bool StoredOn(const char* key) { return engine::PlayerPrefs::GetInt(key, -1) == 1; }
bool StoredOff(const char* key) { return engine::PlayerPrefs::GetInt(key, -1) == 0; }

}  // namespace

TEST_F(ServicesTest, FirstLaunchStoresBothSwitchesOnAndPlaysOneHeavyHaptic) {
  LaunchReady();
  EXPECT_TRUE(StoredOn(AudioSystem::kPrefsKey));
  EXPECT_TRUE(StoredOn(VibrateSystem::kPrefsKey));
  ASSERT_TRUE(AudioSystem::instance && VibrateSystem::instance);
  EXPECT_TRUE(AudioSystem::instance->Enabled());
  EXPECT_TRUE(VibrateSystem::instance->Enabled());
  EXPECT_TRUE(AudioManager::instance->enabled);
  EXPECT_TRUE(zembra::haptics::Haptics::IsEnabled());
  EXPECT_EQ(haptics_->Count(zembra::haptics::Impact::Heavy), 1u);
  // Written to the file, not only held in memory (the end of the frame hands
  // the changes to the store's writer thread).
  engine::PlayerPrefs::Store().WaitForBackgroundWrites();
  const auto file = nlohmann::json::parse(dir.Read("prefs.json"));
  EXPECT_EQ(file.value("audio.enabled", -1), 1) << file.dump();
  EXPECT_EQ(file.value("taptic.enabled", -1), 1) << file.dump();
}

TEST_F(ServicesTest, SoundTurnedOffStaysOffAfterARestartAndSilencesNewSounds) {
  LaunchReady();
  ClickControl(HomeScreenControls::kSoundButton);
  EXPECT_FALSE(AudioSystem::instance->Enabled());
  EXPECT_TRUE(StoredOff(AudioSystem::kPrefsKey));
  // The click was the button's, not a tap that starts the round.
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);

  Restart();
  ASSERT_TRUE(AudioSystem::instance && AudioManager::instance);
  EXPECT_FALSE(AudioSystem::instance->Enabled());
  EXPECT_FALSE(AudioManager::instance->enabled);
  ASSERT_NE(Control(HomeScreenControls::kSoundButton), nullptr);
  auto* toggle = Control(HomeScreenControls::kSoundButton)->GetComponent<ToggleImageButton>();
  ASSERT_NE(toggle, nullptr);
  // The button shows the off icon (the one the toggle was given for off).
  auto* image = toggle->image.get();
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->hasIcon());
  engine::ImageCanvas shown(32, 32), off(32, 32);
  image->icon()(shown);
  toggle->OffImage(off);
  EXPECT_EQ(shown.pixels(), off.pixels());
  // No new sound plays: the round's start sound stays silent.
  TapAndStep();
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayActive);
  EXPECT_FALSE(Playing("play_start"));
  // The vibration switch was left alone.
  EXPECT_TRUE(VibrateSystem::instance->Enabled());
  EXPECT_EQ(haptics_->Count(zembra::haptics::Impact::Heavy), 1u);
}

TEST_F(ServicesTest, ClickSoundOnlyWhenSoundIsTurnedOn) {
  LaunchReady();
  ClickControl(HomeScreenControls::kSoundButton);  // on -> off: silent
  EXPECT_FALSE(Playing("ui_menu_click"));
  ClickControl(HomeScreenControls::kSoundButton);  // off -> on: heard
  EXPECT_TRUE(AudioSystem::instance->Enabled());
  EXPECT_TRUE(Playing("ui_menu_click"));
}

TEST_F(ServicesTest, VibrationOnPlaysOneHeavyHapticAndOffBlocksHaptics) {
  LaunchReady();
  haptics_->Clear();
  ClickControl(HomeScreenControls::kVibrationButton);
  EXPECT_FALSE(zembra::haptics::Haptics::IsEnabled());
  EXPECT_TRUE(StoredOff(VibrateSystem::kPrefsKey));
  EXPECT_TRUE(haptics_->impacts.empty());
  // Placements ask for light haptics: none gets through.
  TapAndStep();
  PlaceOff();
  EXPECT_TRUE(haptics_->impacts.empty());
  VibrateSystem::instance->Enable();
  EXPECT_EQ(haptics_->Count(zembra::haptics::Impact::Heavy), 1u);
}

TEST_F(ServicesTest, ASecondSwitchDestroysItselfAndTheFirstStays) {
  LaunchReady();
  AudioSystem* first = AudioSystem::instance.get();
  engine::GameObject& extra = engine::GameObject::Create("SecondAudioSystem");
  extra.AddComponent<AudioSystem>();
  Frames(1);
  EXPECT_EQ(engine::GameObject::Find("SecondAudioSystem"), nullptr);
  EXPECT_EQ(AudioSystem::instance.get(), first);
}

TEST_F(ServicesTest, AToggleWhoseSystemHasNoSwitchFailsWhenItStarts) {
  LaunchReady();
  testsupport::LogCapture log;
  engine::GameObject& object = engine::GameObject::Create("BrokenToggle");
  object.AddComponent<engine::Image>();
  object.AddComponent<engine::Button>();
  auto& toggle = object.AddComponent<ToggleImageButton>();
  toggle.System = engine::GameObject::Create("NoSwitch").handle();
  Frames(1);
  EXPECT_TRUE(log.Contains(engine::LogType::Exception, "carries no switch"));
}
