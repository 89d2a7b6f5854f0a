/*
 * Assembles what the player sees and hears as engine objects whose component fields are set in
 * code. The sky, the screens, the dust and the sound player are built at once, inside a
 * BuildScope, so their components wake only when their links are in place. The two effect builders
 * instead return functions that fill an object later, when an effect is created. The sky and the
 * dust read the camera's size, and one its clip planes, the other its position, so the camera must
 * be set up first.
 */
#include "game/GameLookBuilders.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "zembralib/engine/audio/AudioMixerGroup.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Mesh.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "game/AudioManager.h"
#include "game/GameSounds.h"
#include "game/GradientQuad.h"
#include "game/SeriesBurst.h"
#include "game/SquareEffect.h"
#include "game/TextShadow.h"
#include "game/UIManager.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vec2;
using engine::Vec3;

// Components added inside wait for Awake until the whole tree has its
// fields, as with a template.
class BuildScope {
 public:
  // The constructor and destructor pair the two calls, so an early return or an exception still
  // ends the build.
  BuildScope() { engine::Engine::Current().BeginBuild(); }
  ~BuildScope() { engine::Engine::Current().EndBuild(); }
  // A copy would call EndBuild a second time for one BeginBuild.
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
};

// Canvas draw order: the title under everything, the lose screen over the
// game screen, the always-on buttons on top (they take clicks first).
constexpr int kTitleOrder = 0;
// Home and game share one order, so nothing here ranks one above the other.
constexpr int kHomeOrder = 10;
constexpr int kGameOrder = 10;
constexpr int kLoseOrder = 20;
constexpr int kAlwaysOrder = 30;

engine::Canvas& MakeCanvas(const std::string& name, engine::Transform* parent, int order, bool withGroup,
                           bool active) {
  GameObject& object = GameObject::Create(name, parent);
  auto& canvas = object.AddComponent<engine::Canvas>();
  canvas.sortingOrder = order;
  // Alpha agrees with the active flag: a hidden canvas starts at 0, the value from which a fade in
  // begins.
  if (withGroup) object.AddComponent<engine::CanvasGroup>().alpha = active ? 1.0f : 0.0f;
  object.SetActive(active);
  return canvas;
}

// MakeLabel copies these values into the texts, so a caller may change a style after use and pass
// it again, as BuildScreens does for the banner's two lines.
struct LabelStyle {
  float fontSize = 36.0f;
  Color color = GameLookBuilders::kLabelColor;
  bool shadow = true;
  float width = 520.0f;
  engine::Text::Alignment alignment = engine::Text::Center;
};

// A centred label at anchor (+offset) on a canvas, with its shadow drawn first.
engine::Text& MakeLabel(engine::Canvas& canvas, const std::string& name, const std::string& text, Vec2 anchor,
                        Vec2 offset, const LabelStyle& style) {
  engine::Transform* parent = &canvas.transform();
  // The box is 1.6 times as tall as the font size, for example 64 for size 40.
  const Vec2 size{style.width, style.fontSize * 1.6f};
  engine::Text* shadowText = nullptr;
  if (style.shadow) {
    GameObject& shadowObject = GameObject::Create(name + "Shadow", parent);
    auto& t = shadowObject.AddComponent<engine::Text>();
    t.anchor = anchor;
    // The drop grows with the font but never falls below one unit: size 50 gives 4 units down,
    // size 100 gives 7.
    t.offset = offset + Vec2{0.0f, -style.fontSize * 0.06f - 1.0f};
    t.size = size;
    t.fontSize = style.fontSize;
    t.text = text;
    t.alignment = style.alignment;
    // Created fully transparent; the link to the label is made further down, once the label
    // exists.
    t.color = Color{0.05f, 0.05f, 0.12f, 0.0f};
    shadowText = &t;
  }
  GameObject& object = GameObject::Create(name, parent);
  auto& label = object.AddComponent<engine::Text>();
  label.anchor = anchor;
  label.offset = offset;
  label.size = size;
  label.fontSize = style.fontSize;
  label.text = text;
  label.alignment = style.alignment;
  label.color = style.color;
  // Done last because Mirror runs at once and needs a label that already has its text and colour.
  if (shadowText) {
    auto& shadow = shadowText->gameObject().AddComponent<TextShadow>();
    shadow.label = label.handle<engine::Text>();
    shadow.Mirror();
  }
  return label;
}

engine::Image& MakePanel(engine::Canvas& canvas, const std::string& name, Vec2 anchor, Vec2 offset, Vec2 size,
                         Color color) {
  GameObject& object = GameObject::Create(name, &canvas.transform());
  auto& image = object.AddComponent<engine::Image>();
  image.anchor = anchor;
  image.offset = offset;
  image.size = size;
  image.color = color;
  image.shape = engine::Image::Shape::RoundedRect;
  image.cornerRadius = 24.0f;
  image.raycastTarget = false;  // decoration: taps go through to the game
  return image;
}

// How far along the view the camera's line of sight passes closest to the
// vertical axis through the origin, where the tower stands.
float DistanceToTowerAxis(const engine::Camera& camera) {
  // Only x and z matter for the distance to a vertical axis. Minimising the horizontal length of p
  // + t·f gives t = -(p·f) / (f·f) over those two components. A camera placed 30 units back from a
  // point on the axis, along its own view, gets exactly 30.
  const Vec3 p = camera.transform().position();
  const Vec3 f = camera.transform().forward();
  const float flat = f.x * f.x + f.z * f.z;
  // Here the division below would be by nearly zero, so the camera's height over the origin is
  // used instead.
  if (flat < 1e-6f) return std::abs(p.y);  // looking straight down
  // A negative result means the axis lies behind the camera, and it is clamped to 0.
  return std::max(0.0f, -(p.x * f.x + p.z * f.z) / flat);
}

}  // namespace

engine::GameObject& GameLookBuilders::BuildSky(engine::Camera& camera) {
  BuildScope scope;
  GameObject& sky = GameObject::Create("BackgroundQuad", &camera.transform());
  // Between the clip planes, facing the camera (the quad faces -z, the
  // camera looks along +z); backgrounds are drawn first whatever the depth.
  const float depth = 0.5f * (camera.nearClipPlane + camera.farClipPlane);
  // Position and rotation are local to the camera, so the quad follows it without further code.
  // With clip planes at 0.3 and 200 the depth is 100.15.
  sky.transform().localPosition = Vec3{0.0f, 0.0f, depth};
  sky.transform().localRotation = engine::kIdentityRotation;
  const float s = camera.orthographicSize;
  sky.transform().localScale = Vec3{4.0f * s, 2.0f * s, 1.0f};
  auto& renderer = sky.AddComponent<engine::MeshRenderer>();
  renderer.mesh = engine::Mesh::Quad();
  renderer.lit = false;
  // Far below the other orders used in the scene: the ground shadow has -1, the dust 1 and the
  // effects 5 to 7.
  renderer.sortingOrder = -100;
  renderer.color = GameLookBuilders::kSkyTint;
  auto& quad = sky.AddComponent<GradientQuad>();
  quad.mf = renderer.handle<engine::MeshRenderer>();
  quad.UpdateColor();
  return sky;
}

GameLookBuilders::Screens GameLookBuilders::BuildScreens() {
  BuildScope scope;
  Screens screens;
  GameObject& root = GameObject::Create("UI");
  engine::Transform* parent = &root.transform();

  // Title: not one of the managed screens; the controller fades the label.
  engine::Canvas& title = MakeCanvas("TitleCanvas", parent, kTitleOrder, false, true);
  LabelStyle titleStyle;
  titleStyle.fontSize = 104.0f;
  screens.titleText = &MakeLabel(title, "TitleText", "Brimple", {0.5f, 0.76f}, {0.0f, 0.0f}, titleStyle);
  // The canvas is active from the start, so the label itself has to begin transparent or the title
  // would show before its fade.
  screens.titleText->SetAlpha(0.0f);

  engine::Canvas& always = MakeCanvas("AlwaysCanvas", parent, kAlwaysOrder, true, false);

  engine::Canvas& home = MakeCanvas("HomeCanvas", parent, kHomeOrder, true, false);
  LabelStyle hint;
  hint.fontSize = 40.0f;
  screens.tapToPlayText = &MakeLabel(home, "TapToPlayText", "Tap to play", {0.5f, 0.15f}, {0.0f, 0.0f}, hint);
  // Created before the banner's labels so that they are drawn over it, in the same way as a
  // label's shadow is created before the label.
  engine::Image& banner =
      MakePanel(home, "BottomBannerAd", {0.5f, 0.0f}, {0.0f, 54.0f}, {500.0f, 84.0f}, GameLookBuilders::kBannerColor);
  banner.pivot = {0.5f, 0.5f};
  // The banner's two lines, side by side on it; hidden with it.
  // The best score from the banner's left end, today's rounds to its right end.
  LabelStyle bannerStyle;
  bannerStyle.fontSize = 28.0f;
  bannerStyle.width = 220.0f;
  bannerStyle.alignment = engine::Text::Left;
  // The banner is 500 wide and centred, so it spans -250 to 250. This box spans -224 to -4 and the
  // next one -46 to 224, which leaves 26 units free at both ends. The boxes may overlap in the
  // middle because their texts start from opposite sides. Changing a width means moving the offset
  // by half the change.
  engine::Text& bannerBest = MakeLabel(home, "BannerBestText", "", {0.5f, 0.0f}, {-114.0f, 54.0f}, bannerStyle);
  bannerStyle.width = 270.0f;
  bannerStyle.alignment = engine::Text::Right;
  engine::Text& bannerRounds = MakeLabel(home, "BannerRoundsText", "", {0.5f, 0.0f}, {89.0f, 54.0f}, bannerStyle);
  // Both lines start empty and disabled; UIManager receives their handles below.
  bannerBest.SetEnabled(false);
  bannerRounds.SetEnabled(false);

  engine::Canvas& game = MakeCanvas("GameCanvas", parent, kGameOrder, true, false);
  LabelStyle scoreStyle;
  scoreStyle.fontSize = 120.0f;
  screens.scoreText = &MakeLabel(game, "ScoreText", "0", {0.5f, 0.86f}, {0.0f, 0.0f}, scoreStyle);

  engine::Canvas& lose = MakeCanvas("LoseCanvas", parent, kLoseOrder, true, false);
  // The panel reaches 85 units above and below its anchor, and the two labels that follow share
  // that anchor. The caption's box spans about 19 to 73 and the score's about -76 to 40, so both
  // stay inside.
  MakePanel(lose, "BestPanel", {0.5f, 0.63f}, {0.0f, 0.0f}, {280.0f, 170.0f}, GameLookBuilders::kBestPanelColor);
  LabelStyle caption;
  caption.fontSize = 34.0f;
  MakeLabel(lose, "BestCaption", "Best", {0.5f, 0.63f}, {0.0f, 46.0f}, caption);
  LabelStyle best;
  best.fontSize = 72.0f;
  screens.topScoreText = &MakeLabel(lose, "TopScoreText", "0", {0.5f, 0.63f}, {0.0f, -18.0f}, best);
  // Uses the home screen's hint style and anchor, so both hints appear in the same place.
  MakeLabel(lose, "RestartHint", "Tap to restart", {0.5f, 0.15f}, {0.0f, 0.0f}, hint);

  // Added after the canvases it refers to but still inside the scope, so its Awake finds the
  // handles set below.
  auto& ui = root.AddComponent<UIManager>();
  ui.AlwaysCanvas = always.handle<engine::Canvas>();
  ui.HomeCanvas = home.handle<engine::Canvas>();
  ui.GameCanvas = game.handle<engine::Canvas>();
  ui.LoseCanvas = lose.handle<engine::Canvas>();
  ui.TopScoreText = screens.topScoreText->handle<engine::Text>();
  ui.BottomBannerAd = banner.handle<engine::Image>();
  ui.BannerBestText = bannerBest.handle<engine::Text>();
  ui.BannerRoundsText = bannerRounds.handle<engine::Text>();

  // These pointers own nothing. GameScene::Build turns the ones it keeps into handles.
  screens.uiManager = &ui;
  screens.alwaysCanvas = &always;
  screens.homeCanvas = &home;
  screens.gameCanvas = &game;
  screens.loseCanvas = &lose;
  screens.titleCanvas = &title;
  return screens;
}

engine::Template GameLookBuilders::SquareEffectTemplate(float brickSize, float brickHeight) {
  // Sizes are captured by value, because the function runs after this call has returned.
  return [brickSize, brickHeight](GameObject& root) {
    root.name = "SquareEffect";
    root.AddComponent<SquareEffect>();
    // Flat on the brick's lower face, just above the brick below, so the part
    // outside the brick shows as a frame around the joint.
    GameObject& square = GameObject::Create("Square", &root.transform());
    // With a height of 0.25 the lower face is at -0.125 and the frame at -0.115; lying exactly on
    // the joint it would flicker against the brick below.
    square.transform().localPosition = Vec3{0.0f, -0.5f * brickHeight + 0.01f, 0.0f};
    square.transform().SetLocalEulerAngles(Vec3{90.0f, 0.0f, 0.0f});
    auto& sprite = square.AddComponent<engine::SpriteRenderer>();
    sprite.shape = engine::SpriteShape::SquareOutline;
    // For a brick of side 1 the frame is 1.35 wide and stands out 0.175 on each side.
    sprite.size = Vec2{brickSize * 1.35f, brickSize * 1.35f};
    sprite.thickness = 0.12f;
    sprite.color = Color{1.0f, 1.0f, 1.0f, 0.9f};
    sprite.sortingOrder = 5;
  };
}

engine::Template GameLookBuilders::PerfectSeriesEffectTemplate(float brickSize, float brickHeight) {
  return [brickSize, brickHeight](GameObject& root) {
    root.name = "PerfectSeriesEffect";
    auto& burst = root.AddComponent<SeriesBurst>();
    burst.lifetime = kSeriesEffectLifetime;
    const int rings = 3;
    for (int i = 0; i < rings; ++i) {
      GameObject& ring = GameObject::Create("Ring" + std::to_string(i), &root.transform());
      // Each ring lies 0.002 above the one before, so they do not share a plane: with a height of
      // 0.25 they are at -0.113, -0.111 and -0.109.
      ring.transform().localPosition = Vec3{0.0f, -0.5f * brickHeight + 0.012f + 0.002f * static_cast<float>(i), 0.0f};
      ring.transform().SetLocalEulerAngles(Vec3{90.0f, 0.0f, 0.0f});
      auto& sprite = ring.AddComponent<engine::SpriteRenderer>();
      sprite.shape = engine::SpriteShape::Ring;
      sprite.size = Vec2{brickSize * 1.5f, brickSize * 1.5f};
      // Later rings are thinner: 0.08, 0.065, then 0.05. The count of rings must stay below six or
      // the value reaches zero and goes negative.
      sprite.thickness = 0.08f - 0.015f * static_cast<float>(i);
      sprite.color = i == 0 ? Color{1.0f, 0.93f, 0.62f, 1.0f} : Color{1.0f, 1.0f, 1.0f, 0.85f};
      sprite.sortingOrder = 6;
    }
    GameObject& sparksObject = GameObject::Create("Sparks", &root.transform());
    auto& sparks = sparksObject.AddComponent<engine::ParticleSystem>();
    // With no start on Awake and a rate of 0, no spark appears until other code emits some; at
    // most 96 live at once.
    sparks.playOnAwake = false;
    sparks.rateOverTime = 0.0f;
    sparks.maxParticles = 96;
    sparks.startLifetime = engine::ParticleSystem::MinMax(0.45f, 0.9f);
    sparks.startSpeed = engine::ParticleSystem::MinMax(1.6f, 3.6f);
    sparks.startSize = engine::ParticleSystem::MinMax(0.07f, 0.16f);
    sparks.startColor = Color{1.0f, 0.95f, 0.75f, 1.0f};
    sparks.shape = engine::ParticleSystem::Shape::Sphere;
    sparks.shapeRadius = 0.5f * brickSize;
    sparks.fadeInFraction = 0.05f;
    sparks.particleShape = engine::SpriteShape::Circle;
    sparks.sortingOrder = 7;
  };
}

engine::ParticleSystem& GameLookBuilders::BuildDust(engine::Camera& camera, float distance) {
  BuildScope scope;
  // Any negative distance asks for the computed one; 0 is taken as given.
  if (distance < 0.0f) distance = DistanceToTowerAxis(camera);
  GameObject& object = GameObject::Create("ParticlesDust", &camera.transform());
  object.transform().localPosition = Vec3{0.0f, 0.0f, distance};
  auto& dust = object.AddComponent<engine::ParticleSystem>();
  const float s = camera.orthographicSize;
  dust.playOnAwake = false;
  dust.shape = engine::ParticleSystem::Shape::Box;
  // The initial view, a little wider than the screen (a window may be widened
  // later), and as deep as it is tall; the controller scales the object with
  // the zoom. The rate follows the width, keeping the density on screen.
  const float width = std::clamp(2.3f * s * camera.aspect(), 1.2f * s, 4.6f * s);
  dust.shapeBoxSize = Vec3{width, 2.0f * s, 2.0f * s};
  // The clamp holds the width between 1.2·s and 4.6·s, so the rate stays between 5.4 and 20.7 a
  // second whatever the zoom. For s = 4 and an aspect of 1 the width is 9.2 and the rate 10.35.
  dust.rateOverTime = 9.0f * width / (2.0f * s);
  dust.maxParticles = 160;
  dust.startLifetime = engine::ParticleSystem::MinMax(6.0f, 11.0f);
  dust.startSpeed = engine::ParticleSystem::MinMax(0.03f, 0.18f);
  // Speck sizes are tied to the orthographic size, so they take the same share of the initial view
  // at any zoom.
  dust.startSize = engine::ParticleSystem::MinMax(0.018f * s, 0.045f * s);
  dust.startColor = Color{1.0f, 1.0f, 1.0f, 0.55f};
  dust.fadeInFraction = 0.3f;
  dust.particleShape = engine::SpriteShape::SoftCircle;
  dust.sortingOrder = 1;
  return dust;
}

AudioManager* GameLookBuilders::BuildSoundPlayer() {
  {
    // The inner block ends this scope before instance is read; returning from inside it would read
    // instance before this player's Awake.
    BuildScope scope;
    FillSoundPlayer(GameObject::Create("AudioManager").AddComponent<AudioManager>());
  }
  // Awake has run: a second player has already stepped aside for the first.
  return AudioManager::instance.get();
}

void GameLookBuilders::FillSoundPlayer(AudioManager& player) {
  player.mixerGroup = std::make_shared<engine::AudioMixerGroup>("Effects");
  // Entries are appended, so sounds already on the player stay.
  player.sounds.reserve(player.sounds.size() + GameSounds::Names().size());

  // The returned reference points into player.sounds, and a later push_back may move the elements.
  // That is why drop and click are adjusted before the next call to entry.
  auto entry = [&](const std::string& name, float volume) -> SoundConfig& {
    SoundConfig config;
    config.name = name;
    config.volume = volume;
    // A single variant goes into clip, several into clips. A name with three variants gets clips
    // 0, 1 and 2 in that order, and clip is left as it was.
    if (GameSounds::VariantCount(name) == 1) {
      config.clip = GameSounds::Clip(name);
    } else {
      for (int v = 0; v < GameSounds::VariantCount(name); ++v) config.clips.push_back(GameSounds::Clip(name, v));
    }
    player.sounds.push_back(std::move(config));
    return player.sounds.back();
  };
  // The series passes its step as full_tone: the scale climbs from pitch 1.
  entry("perfect_place", 0.8f);
  SoundConfig& drop = entry("brick_drop", 0.9f);
  drop.volumeVariance = 0.2f;
  drop.pitchVariance = 0.12f;
  entry("play_fail", 0.75f);
  entry("app_start", 0.7f);
  entry("play_start", 0.7f);
  SoundConfig& click = entry("ui_menu_click", 0.6f);
  click.pitchVariance = 0.08f;
}
