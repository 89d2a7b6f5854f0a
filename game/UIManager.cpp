/*
 * Turns each game phase into canvas fades, all passed to Effects::SetActiveFade, and refreshes the
 * labels that go with the home and lose screens. The top score is only read from the preferences
 * here, so a new one must be stored before GameLose or GameStart runs to be shown. GameLose also
 * records the round that a later GameStart counts for the same day.
 */
#include "game/UIManager.h"

#include <string>

#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "game/DailyRounds.h"
#include "game/Effects.h"
#include "zembralib/engine/EngineAlias.h"

void UIManager::GameStart(bool first) {
  if (first) Effects::SetActiveFade(AlwaysCanvas.get(), true, fadeInDuration);
  Effects::SetActiveFade(HomeCanvas.get(), true, fadeInDuration);
  if (engine::Image* banner = BottomBannerAd.get()) banner->SetEnabled(!first);
  if (engine::Text* best = BannerBestText.get()) {
    best->SetEnabled(!first);
    best->text = "BEST " + std::to_string(engine::PlayerPrefs::GetInt(kTopScoreKey, 0));
  }
  if (engine::Text* rounds = BannerRoundsText.get()) {
    rounds->SetEnabled(!first);
    const std::int32_t n = DailyRounds::Count(DailyRounds::Today());
    // Only a count of exactly 1 takes the singular, so 0 gives "0 ROUNDS TODAY".
    rounds->text = std::to_string(n) + (n == 1 ? " ROUND TODAY" : " ROUNDS TODAY");
  }
}

void UIManager::PlayStart() {
  Effects::SetActiveFade(HomeCanvas.get(), false, fadeOutDuration);
  Effects::SetActiveFade(GameCanvas.get(), true, fadeInDuration);
}

void UIManager::GameLose() {
  Effects::SetActiveFade(LoseCanvas.get(), true, fadeInDuration);
  if (engine::Text* label = TopScoreText.get())
    label->text = std::to_string(engine::PlayerPrefs::GetInt(kTopScoreKey, 0));
  // Each call records a round, so GameLose must run once per fall.
  DailyRounds::Record(DailyRounds::Today());
}

void UIManager::GameEnd() {
  Effects::SetActiveFade(GameCanvas.get(), false, fadeOutDuration);
  Effects::SetActiveFade(LoseCanvas.get(), false, fadeOutDuration);
}

void UIManager::SetActive(engine::Canvas* canvas, bool active) {
  Effects::SetActiveFade(canvas, active, active ? fadeInDuration : fadeOutDuration);
}
