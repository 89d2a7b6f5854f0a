#pragma once
// Builders for the game's look, called by the scene (GameScene.cpp): the sky,
// the screens, the effect templates, the dust and the sound player. Each
// returns what the game controller's fields need.
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Camera;
class Canvas;
class Text;
class ParticleSystem;
}  // namespace zembra::engine

class UIManager;
class AudioManager;

class GameLookBuilders {
 public:
  // The sky quad's material colour, multiplying the gradient's colours: the
  // sky sits a little darker than the bricks, which take the same gradient,
  // so the tower stands out from it, and the bricks can be brighter than
  // white text on the sky would allow (assets/gradients.json is chosen for
  // white text on the tinted sky; the game-look tests check every level).
  static constexpr engine::Color kSkyTint{0.82f, 0.82f, 0.85f, 1.0f};
  // Every label's colour, and the panels under the best score and the banner
  // (black, partly transparent: a darker patch of the sky).
  static constexpr engine::Color kLabelColor{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr engine::Color kBestPanelColor{0.0f, 0.0f, 0.0f, 0.22f};
  static constexpr engine::Color kBannerColor{0.0f, 0.0f, 0.0f, 0.18f};

  // The sky quad, a child of the camera's object facing it, drawn behind
  // everything. Unit-sized: the controller scales it to (4·s, 2·s, 1) every
  // frame (s = orthographic size), which covers the view for aspects up to 2:1.
  // Returns the object (StackGame.BackgroundQuad); it carries the GradientQuad.
  static engine::GameObject& BuildSky(engine::Camera& camera);

  // The canvases and their labels. The four managed canvases start inactive
  // (UIManager fades them in); the title sits on a canvas of its own that is
  // always shown, since the controller fades the title itself during the
  // intro, before the managed canvases come in.
  struct Screens {
    UIManager* uiManager = nullptr;
    engine::Canvas* alwaysCanvas = nullptr;
    engine::Canvas* homeCanvas = nullptr;
    engine::Canvas* gameCanvas = nullptr;
    engine::Canvas* loseCanvas = nullptr;
    engine::Canvas* titleCanvas = nullptr;
    engine::Text* scoreText = nullptr;      // StackGame.ScoreText, on the game screen
    engine::Text* titleText = nullptr;      // StackGame.TitleText: "Brimple"
    engine::Text* tapToPlayText = nullptr;  // home screen: "Tap to play"
    engine::Text* topScoreText = nullptr;   // lose screen: the best score (UIManager.TopScoreText)
  };
  static Screens BuildScreens();

  // The flash of a perfect placement (StackGame.SquareEffectPrefab): a square
  // frame lying flat around the placed brick. brickSize is the brick's side,
  // brickHeight its height: the effect is created at the brick's centre, and
  // the frame lies at the brick's lower face.
  static engine::Template SquareEffectTemplate(float brickSize = 1.0f, float brickHeight = 0.25f);

  // The completed series (StackGame.PerfectSeriesEffectPrefab): rings spreading
  // out flat from the brick and a burst of sparks; the object removes itself
  // kSeriesEffectLifetime seconds after it starts.
  static engine::Template PerfectSeriesEffectTemplate(float brickSize = 1.0f, float brickHeight = 0.25f);
  static constexpr float kSeriesEffectLifetime = 1.4f;

  // The floating dust (StackGame.ParticlesDust): a child of the camera's
  // object, `distance` units ahead of it along the view (negative: as far as
  // the tower's vertical axis through the origin, so the dust floats around
  // the tower, in front of it and behind), filling the initial view; it does
  // not play until the intro starts it.
  static engine::ParticleSystem& BuildDust(engine::Camera& camera, float distance = -1.0f);

  // The sound player with its six synthesised sounds: "perfect_place",
  // "brick_drop", "play_fail", "app_start", "play_start", "ui_menu_click".
  // Returns the process's one player (an earlier living player wins).
  static AudioManager* BuildSoundPlayer();
  // The mixer group and the six entries, on a player that has not woken yet.
  static void FillSoundPlayer(AudioManager& player);

  // The gradient list from assets/gradients.json (StackGame.Gradients).
  // Never empty: a missing or broken asset gives one built-in gradient.
  // (Declared in GradientsSO.h: GradientsSO::LoadAsset().)
};
