// StackGame: start-up, the round's preparation and reset, the intro
// timelines, the start of play, the restart with its fly-out, and the camera.
#include <algorithm>
#include <cstdint>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/tween/Tween.h"
#include "zembralib/engine/ui/Text.h"
#include "game/AudioManager.h"
#include "game/Brick.h"
#include "game/GradientQuad.h"
#include "game/RC.h"
#include "game/StackGame.h"
#include "game/UIManager.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Ease;
using engine::Tween;
using engine::Vec3;

namespace {

// A float tween of a text label's alpha that stops once the label is gone.
engine::TweenHandle FadeText(engine::Handle<engine::Text> label, float to, float duration) {
  return Tween::To([label] { return label ? label->GetAlpha() : 0.0f; },
                   [label](float a) {
                     if (label) label->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(label.get());
}

// The same for a sprite's colour alpha (the shadow).
engine::TweenHandle FadeSprite(engine::SpriteRenderer& sprite, float to, float duration) {
  // The tween can outlast the sprite, so it captures a handle instead of the reference.
  engine::Handle<engine::SpriteRenderer> target = sprite.handle<engine::SpriteRenderer>();
  return Tween::To([target] { return target ? target->GetAlpha() : 0.0f; },
                   [target](float a) {
                     if (target) target->SetAlpha(a);
                   },
                   to, duration)
      .SetTarget(&sprite);
}

void SetTextAlpha(engine::Text* label, float alpha) {
  if (label) label->SetAlpha(alpha);
}

}  // namespace

// --- start-up ---

void StackGame::Start() {
  // A frame rate that does not fit 32 bits is cut to its low 32 bits.
  engine::Application::SetTargetFrameRate(
      static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(RC::conf().targetFrameRate))));
  // These starting values are what ResetState restores for each round, so they must be stored
  // before GameLoad prepares the first one.
  if (engine::Camera* camera = Camera.get()) {
    initCameraPosition = camera->transform().position();
    initCameraSize = camera->orthographicSize;
  }
  // Remembered as the target of the shadow's fade-in, because AnimateCubesIn sets the live alpha
  // to 0.
  shadowAlpha = ShadowAlpha();
  if (GradientQuad* quad = skyGradient.get()) {
    quad->BindMesh();
    // The first cross-fade of the sky starts from opaque black; later ones start from the colours
    // on screen.
    quad->FromTop = engine::Color(0.0f, 0.0f, 0.0f, 1.0f);
    quad->FromBottom = engine::Color(0.0f, 0.0f, 0.0f, 1.0f);
  }
  // The unscaled size, from which RescaleDustStartSize computes every later one.
  if (engine::ParticleSystem* dust = ParticlesDust.get()) startSizeInit = dust->startSize;
  GameLoad();
}

void StackGame::GameLoad() {
  GameStartSequence(true, static_cast<float>(RC::conf().anim_load_delay),
                    static_cast<float>(RC::conf().anim_load_title_duration));
}

// --- round preparation ---

void StackGame::PrepareGame() {
  // The order matters: PlaceFirst tints the base brick from the chosen gradient and needs the
  // round state and bricks root that ResetState creates.
  ChooseGradient();
  ResetState();
  PlaceFirst();
  level_num += 1;
}

void StackGame::ResetState() {
  SetScoreLabel(0, false);
  if (engine::Camera* camera = Camera.get()) {
    // The camera goes back to its start before the new LevelState is built from it.
    camera->transform().SetPosition(initCameraPosition);
    camera->orthographicSize = initCameraSize;
  }
  // Replacing the round also ends unfreeze sequences of the old one, as StepUnfreeze compares
  // rounds.
  ls = std::make_shared<LevelState>(Camera.get());
  // Takes the old round's bricks along, since they are children of this root.
  if (engine::GameObject* root = bricksRoot.get()) engine::Destroy(*root);
  bricksRoot = engine::GameObject::Create("BricksRoot").handle();
}

// --- intro ---

void StackGame::GameStartSequence(bool first, float startDelay, float titleDuration) {
  // Builds the intro timeline. On load the round is prepared at once and the steps follow one
  // another; on a restart preparation waits for startDelay, and the title, sky and base brick
  // overlap.
  const float D = startDelay;
  const float T = titleDuration;
  if (first) PrepareGame();
  SetTextAlpha(TitleText.get(), 0.0f);
  // Stops UpdateSkyF from changing the sky's colours during the cross-fade; GameReady turns it on
  // again.
  updateSkyGradients = false;

  // The sky's cross-fade from its starting colours to the round's gradient.
  engine::Handle<GradientQuad> quad = skyGradient;
  if (quad) quad->SetTransition(0.0f);
  engine::TweenHandle skyTransition =
      Tween::To([quad] { return quad ? quad->Transition.value_or(0.0f) : 0.0f; },
                [quad](float t) {
                  if (quad) quad->SetTransition(t);
                },
                1.0f, 0.5f)
          .SetEase(Ease::Linear)
          .OnComplete([quad] {
            // At 1 the quad already shows its targets: no redraw needed.
            if (quad) quad->Transition.reset();
          });

  engine::TweenHandle titleFade = FadeText(TitleText, 1.0f, T).SetEase(Ease::Linear);
  // The callbacks run later and go through this handle, so they do nothing once the controller is
  // gone.
  engine::Handle<StackGame> self = handle<StackGame>();
  engine::Sequence sequence = Tween::Sequence();
  sequence.SetTarget(this);

  if (first) {
    // Played strictly in sequence: the delay, the sound, the title over T, the sky over 0.5 s,
    // then everything that makes the round ready, at D + T + 0.5.
    sequence.AppendInterval(D)
        .AppendCallback([] { AudioManager::PlayGlobal("app_start"); })
        .Append(titleFade)
        .Append(skyTransition)
        .AppendCallback([self] {
          StackGame* game = self.get();
          if (game == nullptr) return;
          if (auto* dust = game->ParticlesDust.get()) dust->Play();
          if (auto* ui = game->uiManager.get()) ui->GameStart(true);
          game->AnimateCubesIn();
          game->GameReady(true);
        });
    return;
  }

  // With the values from GameReset (D = 0.5, T = 0.5), the round is prepared at 0.5 s, title and
  // sky fade from 0.5 to 1.0, the base brick enters at 0.8 and the round is ready at 1.0.
  sequence.AppendInterval(D)
      .AppendCallback([self] {
        // Not earlier, because ResetState destroys the bricks that AnimateCubesOut is still
        // moving.
        if (StackGame* game = self.get()) game->PrepareGame();
      })
      .Append(titleFade)
      .Insert(D, skyTransition)
      .InsertCallback(D + 0.3f,
                      [self] {
                        StackGame* game = self.get();
                        if (game == nullptr) return;
                        if (auto* dust = game->ParticlesDust.get()) dust->Play();
                        if (auto* ui = game->uiManager.get()) ui->GameStart(false);
                        game->AnimateCubesIn();
                      })
      .InsertCallback(std::max(D + T, D + 0.5f), [self] {
        // Waits for the longer of the title fade and the 0.5 s sky cross-fade, so sky tracking
        // does not resume in the middle of it.
        if (StackGame* game = self.get()) game->GameReady(false);
      });
}

void StackGame::GameReady(bool first) {
  // Must be set first, or UpdateSkyF would return without doing anything.
  updateSkyGradients = true;
  UpdateSkyF(true);
  // Until this call the flags still describe the previous round, so it comes only after the new
  // round has been prepared.
  if (gameCommon) gameCommon->ResetGameplay();
  zembra::ZembraAnalytics::Level_Ready(level_num);
  if (first) zembra::ZembraAnalytics::Game_Ready();
}

// --- play ---

void StackGame::TapToStart() {
  AudioManager::PlayGlobal("play_start");
  if (gameCommon) gameCommon->StartGameplay();
  if (auto* ui = uiManager.get()) ui->PlayStart();
  // Brings in the first brick that slides; up to here movingBrick was the base brick, which is
  // already placed.
  Spawn();
  FadeText(TitleText, 0.0f, 0.5f);
}

// --- restart ---

void StackGame::GameReset() {
  // Emptied at once rather than left to fade; the intro starts the dust again when the base brick
  // enters.
  if (engine::ParticleSystem* dust = ParticlesDust.get()) {
    dust->Stop();
    dust->Clear();
  }
  if (auto* ui = uiManager.get()) ui->GameEnd();
  // Works on the old round's bricks, which stay in ls until the intro calls PrepareGame.
  AnimateCubesOut();
  if (GradientQuad* quad = skyGradient.get()) {
    // Freezes the colours now on screen as the start of the cross-fade. This has to precede
    // GameStartSequence, which sets the transition to 0 straight away.
    quad->FromTop = quad->colorTop;
    quad->FromBottom = quad->colorBottom;
  }
  GameStartSequence(false, 0.5f, 0.5f);
  // Just after the round becomes ready at 1.0 s. A tap before that would still find the ended flag
  // and reset a second time.
  nextAllowedInput = engine::Time::time() + 1.1f;
}

// Reloads the active scene, whereas GameReset keeps the scene and replaces only the round.
void StackGame::Restart() {
  auto& scenes = engine::Engine::Current().scenes();
  if (engine::Scene* active = scenes.GetActiveScene()) scenes.LoadScene(active->buildIndex());
}

// --- the base brick's entrance and the fly-out ---

float StackGame::ShadowAlpha() const {
  if (engine::GameObject* shadow = Shadow.get())
    if (auto* sprite = shadow->GetComponent<engine::SpriteRenderer>()) return sprite->color.a;
  return 0.0f;
}

void StackGame::SetShadowAlpha(float alpha) {
  if (engine::GameObject* shadow = Shadow.get())
    if (auto* sprite = shadow->GetComponent<engine::SpriteRenderer>()) sprite->color.a = alpha;
}

void StackGame::AnimateCubesIn() {
  SetShadowAlpha(0.0f);
  if (ls && !ls->bricksData.empty()) {
    if (Brick* base = ls->bricksData.front().brick.get()) {
      engine::Transform& t = base->transform();
      // The position given by PlaceFirst; the brick is put 2 units below it and rises back in 0.5
      // s.
      const Vec3 home = t.position();
      t.SetPosition(home - Vec3(0.0f, 2.0f, 0.0f));
      Tween::Move(t, home, 0.5f).SetEase(Ease::OutCubic);
      base->SetMeshVisible(true);
    }
  }
  // The shadow waits 0.3 s and fades in over 0.2 s, so it is complete just as the brick arrives.
  if (engine::GameObject* shadow = Shadow.get())
    if (auto* sprite = shadow->GetComponent<engine::SpriteRenderer>())
      FadeSprite(*sprite, shadowAlpha, 0.2f).SetDelay(0.3f);
}

void StackGame::AnimateCubesOut() {
  if (engine::GameObject* shadow = Shadow.get())
    if (auto* sprite = shadow->GetComponent<engine::SpriteRenderer>()) FadeSprite(*sprite, 0.0f, 0.2f);
  if (!ls) return;
  const int n = static_cast<int>(ls->bricksData.size());
  float delay = 0.0f;
  // From the top brick down, so that the tower comes apart from above.
  for (int i = n - 1; i >= 0; --i) {
    // Two draws of 0 or 1 choose the axis and the sign, giving one of four horizontal directions.
    const int r1 = engine::Random::Range(0, 2);
    const Vec3 axis = r1 == 1 ? Vec3(1.0f, 0.0f, 0.0f) : Vec3(0.0f, 0.0f, 1.0f);
    const int r2 = engine::Random::Range(0, 2);
    const float sign = r2 == 1 ? -1.0f : 1.0f;
    if (Brick* brick = ls->bricksData[static_cast<std::size_t>(i)].brick.get()) {
      // The tween moves the Transform: the body follows only when not resting.
      if (engine::Rigidbody* body = brick->rb.get()) body->SetStationary(false);
      Tween::MoveLocal(brick->transform(), axis * sign * 20.0f, 1.0f).SetDelay(delay);
    }
    // Spreads the starts over half a second whatever the height: five bricks leave at 0, 0.1, 0.2,
    // 0.3 and 0.4 s, all before GameReset's 0.5 s delay ends and the old bricks are destroyed.
    delay += 0.5f / static_cast<float>(n);
  }
}

// --- camera ---

void StackGame::UpdateCamera() {
  engine::Camera* camera = Camera.get();
  if (camera == nullptr || !ls) return;
  engine::Transform& t = camera->transform();
  Vec3 position = t.position();
  // Climbs a fixed CameraStep per frame and may stop up to one step above the target. It does not
  // move down; ResetState brings the camera back.
  if (position.y < ls->desiredCameraY) {
    position.y += CameraStep;
    t.SetPosition(position);
  }
  // The same ratio as in the size targets, so height and zoom advance in step: a CameraStep of 0.1
  // adds about 0.087 to the size.
  if (camera->orthographicSize < ls->desiredCameraSize) camera->orthographicSize += CameraStep * kSizePerHeight;

  const float s = camera->orthographicSize;
  // Scales the background with the view so that it keeps covering it as the camera zooms out: size
  // 5 gives 20 by 10.
  if (engine::GameObject* quad = BackgroundQuad.get()) quad->transform().localScale = Vec3(4.0f * s, 2.0f * s, 1.0f);
  if (engine::ParticleSystem* dust = ParticlesDust.get())
    dust->transform().localScale = Vec3(s / initCameraSize);
}

void StackGame::RescaleDustStartSize() {
  engine::ParticleSystem* dust = ParticlesDust.get();
  engine::Camera* camera = Camera.get();
  if (dust == nullptr || camera == nullptr) return;
  // The inverse of the scale UpdateCamera gives the dust object: if the camera size has doubled,
  // the factor is 0.5.
  const float factor = initCameraSize / camera->orthographicSize;
  // A copy, so that fields not set below keep their values. The sizes are computed from
  // startSizeInit and not from the current ones, otherwise the shrinking would compound with each
  // placement.
  engine::ParticleSystem::MinMax size = dust->startSize;
  size.constantMin = startSizeInit.constantMin * factor;
  size.constantMax = startSizeInit.constantMax * factor;
  // Our particle system reads `constant` in its constant mode; keep it in
  // step so the dust shrinks whichever mode the scene gave it.
  size.constant = startSizeInit.constant * factor;
  dust->startSize = size;
}
