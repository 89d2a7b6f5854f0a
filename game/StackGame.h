#pragma once
// The game controller: owns the round's state and runs the game. Every frame
// it moves the camera, reads the tap, lets the sky follow the tower and runs
// the debug auto-player; a tap starts a round, places the moving brick or
// restarts after a fall. After each placement the whole tower is tested for
// static balance; the part that no longer rests on the brick below is handed
// to the physics simulation, one brick per frame, and the round ends.
//
// The implementation is split by concern: StackGame.cpp (creation, frame,
// input, placement, balance, scoring), StackGameRound.cpp (intro, round
// preparation, restart, camera), StackGameColors.cpp (brick and sky colours).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/render/ColorGradient.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "game/BrickData.h"
#include "game/LevelState.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Camera;
class Text;
}  // namespace zembra::engine
namespace zembra {
class GameCommon;
}

class Brick;
class GradientQuad;
class GradientsSO;
class UIManager;

class StackGame : public engine::Component {
 public:
  // What a lost round amounts to, for reports (the headless runner's JSON lines).
  struct RoundSummary {
    std::int32_t round = 0;     // level_num of the round
    std::int32_t score = 0;     // as the score label shows it
    std::int32_t bricks = 0;    // bricks placed in the round, the one that toppled the tower included
    std::int32_t perfects = 0;  // perfect placements in the round
  };

  // --- scene values ---
  engine::Template BrickPrefab;
  engine::Handle<engine::GameObject> BackgroundQuad;
  engine::Handle<engine::ParticleSystem> ParticlesDust;
  std::int32_t GradientCycles = 16;
  engine::Template SquareEffectPrefab;
  engine::Template PerfectSeriesEffectPrefab;
  std::int32_t PerfectSeriesLength = 8;
  engine::Handle<engine::GameObject> Shadow;
  std::shared_ptr<const GradientsSO> Gradients;
  engine::Handle<engine::Text> ScoreText;
  engine::Handle<engine::Text> TitleText;
  engine::Handle<engine::Camera> Camera;
  float BrickHeight = 0.0f;
  float BrickSpawnDistance = 0.0f;
  float BrickTurnaroundDistance = 0.0f;
  float BrickSpeed = 0.0f;
  float ForwardEase = 0.15f;
  float BackwardEase = 0.05f;
  float CameraStep = 0.0f;
  std::int32_t SkyGradientCycles = 200;
  float skyGradientOffsetF = 0.1f;
  float skyTrackSpeed = 0.2f;
  bool Debug_AutoPlace = false;
  float Debug_AutoPlace_Thresh = 0.1f;

  // --- state ---
  std::optional<engine::Vec3> nextAutoPlace;
  engine::Handle<GradientQuad> skyGradient;
  zembra::GameCommon* gameCommon = nullptr;
  engine::Handle<UIManager> uiManager;
  engine::ColorGradient gradient;
  float skyF = 0.0f;
  bool updateSkyGradients = false;
  float shadowAlpha = 1.0f;
  std::shared_ptr<LevelState> ls;
  engine::Handle<engine::GameObject> bricksRoot;
  engine::Vec3 initCameraPosition{0.0f};
  float initCameraSize = 1.0f;
  engine::ParticleSystem::MinMax startSizeInit;
  std::int32_t level_num = 0;
  float nextAllowedInput = 0.0f;

  // Called when a round is lost (after the lose screen was asked to show).
  std::function<void(const RoundSummary&)> RoundLost;

  // --- engine hooks ---
  void Awake() override;
  void Start() override;
  // UpdateCamera, UpdateInput, UpdateSkyF(false), UpdateAutoPlace.
  void Update() override;
  // Advances the unfreeze sequences (one brick per frame).
  void LateUpdate() override;

  // --- turn loop ---
  void UpdateInput();
  void InputSleep(float t);
  void OnTap();
  void Place();
  bool HandlePerfectPlace();
  std::int32_t FindTopmostUnstableBrick() const;
  void PlaceSucceded(bool perfect);
  void PlaceFailed(int topmostUnstableBrick);
  void UnfreezeBlockAndAbove(int blockIndex);
  void Spawn();
  void PlaceFirst();
  std::int32_t GetScore() const;
  void UpdateTopScore(int score);
  void UpdateAutoPlace();

  // --- round flow and camera ---
  void GameLoad();
  void GameStartSequence(bool first, float startDelay, float titleDuration);
  void PrepareGame();
  void ResetState();
  void GameReady(bool first);
  void TapToStart();
  void GameReset();
  void AnimateCubesIn();
  void AnimateCubesOut();
  void UpdateCamera();
  void Restart();

  // --- colours and sky ---
  void ChooseGradient();
  engine::Color LevelToColor(int level) const;
  void UpdateSkyF(bool force = false);
  void UpdateSkyColors(float f);

  // The stored best score's preference key.
  static constexpr const char* kTopScoreKey = "game.top_score";
  // sqrt(3) / 2 as the camera climb uses it (the square root of 3 as a 32-bit float, halved).
  static constexpr float kSizePerHeight = 1.7320508f * 0.5f;

  // Unfreeze sequences still releasing bricks (tests, diagnostics).
  std::size_t runningUnfreezeSequences() const { return unfreezes_.size(); }

 private:
  // Creates the next level's brick under the bricks root, tinted for its
  // level, and makes it the moving brick.
  Brick* InstantiateNextBrick(engine::Vec3 position, const char* name);
  // Releases one brick per frame from the top down to blockIndex, as long as
  // its round is still the current one.
  struct UnfreezeSequence {
    std::weak_ptr<LevelState> round;
    int nextIndex;
    int blockIndex;
    long lastFrame;
  };
  // Releases the brick of record i to the simulation.
  void Unfreeze(LevelState& round, int index);
  // One step of a sequence; false once it has ended.
  bool StepUnfreeze(UnfreezeSequence& sequence);
  void SetScoreLabel(int score, bool show);
  void RescaleDustStartSize();
  void SetShadowAlpha(float alpha);
  float ShadowAlpha() const;

  std::vector<UnfreezeSequence> unfreezes_;
};
