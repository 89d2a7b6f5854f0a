#pragma once
// Switches the game's four full-screen canvases with fades: the always-on
// canvas, the home screen, the game screen and the lose screen (shown over
// the game screen, with the stored top score).
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Canvas;
class Text;
class Image;
}  // namespace zembra::engine

class UIManager : public engine::Component {
 public:
  float fadeInDuration = 0.5f;
  float fadeOutDuration = 0.25f;
  engine::Handle<engine::Canvas> AlwaysCanvas;
  engine::Handle<engine::Canvas> HomeCanvas;
  engine::Handle<engine::Canvas> GameCanvas;
  engine::Handle<engine::Canvas> LoseCanvas;
  engine::Handle<engine::Text> TopScoreText;
  // The banner area at the bottom of the home screen, and what it shows: the
  // best score and the rounds played today.
  engine::Handle<engine::Image> BottomBannerAd;
  engine::Handle<engine::Text> BannerBestText;
  engine::Handle<engine::Text> BannerRoundsText;

  // Intro: always-on canvas in (first intro only), home screen in; the banner
  // shows on every home screen but the first, with the best score ("BEST 42")
  // and today's rounds ("3 ROUNDS TODAY").
  void GameStart(bool first);
  // First tap: home out, game in.
  void PlayStart();
  // Fall: lose screen in, showing "game.top_score" (0 when absent); the
  // round counts as one of today's (DailyRounds).
  void GameLose();
  // Restart: game and lose screens out.
  void GameEnd();
  // Fades a canvas in (fadeInDuration) or out (fadeOutDuration).
  void SetActive(engine::Canvas* canvas, bool active);

  static constexpr const char* kTopScoreKey = "game.top_score";
};
