/*
 * Turns taps into play according to the gameplay flags. A placement appends a record to the round,
 * is checked for an exact fit, and then has the tower's balance tested from the top down; the
 * outcome either raises the tower and spawns the next brick, or ends the round and queues bricks
 * for release in LateUpdate. All of this works on the round state in ls, which is replaced for
 * each round, so work that spans frames has to check that its round is still current. Both
 * outcomes also move nextAllowedInput forward, which holds off the next tap.
 */
#include "game/StackGame.h"

#include <algorithm>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/physics/Rigidbody.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/ui/Text.h"
#include "game/AudioManager.h"
#include "game/Brick.h"
#include "game/GradientQuad.h"
#include "game/RC.h"
#include "game/SceneQuery.h"
#include "game/UIManager.h"
#include "packages/haptics/Haptics.h"
#include "services/LeaderboardSystem.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Vec3;

// Resolves the collaborators that Start and the round flow read later. A main camera, if there is
// one, replaces whatever the scene put in Camera.
void StackGame::Awake() {
  if (auto* found = FindFirstInScenes<UIManager>()) uiManager = found->handle<UIManager>();
  if (auto* quadObject = BackgroundQuad.get())
    if (auto* quad = quadObject->GetComponent<GradientQuad>()) skyGradient = quad->handle<GradientQuad>();
  gameCommon = zembra::GameCommon::Instance();
  if (auto* mainCamera = engine::Camera::main()) Camera = mainCamera->handle<engine::Camera>();
}

void StackGame::Update() {
  UpdateCamera();
  UpdateInput();
  UpdateSkyF(false);
  UpdateAutoPlace();
}

// --- input ---

void StackGame::UpdateInput() {
  const bool key = engine::Input::GetKeyDown(engine::Key::Space);
  const bool pointer = engine::Input::GetMouseButtonDown(0) && !engine::Input::IsPointerOverUI() &&
                       !engine::Input::IsPointerOverUI(0);
  // The pause gates only real input: the auto-player calls OnTap directly and is not held back by
  // nextAllowedInput.
  if ((key || pointer) && engine::Time::time() > nextAllowedInput) OnTap();
}

void StackGame::InputSleep(float t) { nextAllowedInput = engine::Time::time() + t; }

void StackGame::OnTap() {
  if (gameCommon == nullptr) return;
  if (gameCommon->GameplayPending) {
    zembra::ZembraAnalytics::Level_Start(level_num);
    TapToStart();
  } else if (gameCommon->GameplayActive) {
    Place();
  } else if (gameCommon->GameplayEnded) {
    // Reported before the reset, so level_num is still the number of the lost round; PrepareGame
    // raises it later.
    zembra::ZembraAnalytics::Level_Restart(level_num);
    GameReset();
  }
}

// --- placement ---

void StackGame::Place() {
  if (!ls || ls->bricksData.empty()) return;
  Brick* moving = ls->movingBrick.get();
  if (moving == nullptr) return;
  // A brick that was already placed (the base brick before the first spawn)
  // has nothing left to place.
  if (moving->state != Brick::BrickState::Moving) return;

  // The current top record is the reference for the new brick: its centre of mass goes into
  // Brick::Place, and the returned record becomes the new top.
  const BrickData last = ls->bricksData.back();
  ls->bricksData.push_back(moving->Place(last.centerOfMassX, last.centerOfMassZ, ForwardEase, BackwardEase));

  // Has to run before PlaceSucceded, which raises nextBrickY and, through Spawn, points
  // movingBrick at the next brick. A perfect fit does not skip the balance test.
  const bool perfect = HandlePerfectPlace();
  const int k = FindTopmostUnstableBrick();
  if (k == -1) {
    PlaceSucceded(perfect);
  } else {
    PlaceFailed(k);
  }
  zembra::haptics::Haptics::LightImpact();
  RescaleDustStartSize();
}

// Compares the two topmost records. Any placement that is not an exact fit breaks the series,
// while perfect_total keeps counting over the whole round.
bool StackGame::HandlePerfectPlace() {
  const std::size_t n = ls->bricksData.size();
  if (n < 2) return false;
  const BrickData& top = ls->bricksData[n - 1];
  const BrickData& below = ls->bricksData[n - 2];
  if (!top.IsExactFitOn(below)) {
    ls->perfect_count = 0;
    return false;
  }
  // The count is passed before it is raised, so a series of 8 plays with 0 to 7.
  AudioManager::PlayGlobal("perfect_place", ls->perfect_count);
  // Moves the visible brick onto its recorded position.
  if (Brick* moving = ls->movingBrick.get()) moving->transform().SetPosition(top.pos);
  ls->perfect_count += 1;
  ls->perfect_total += 1;

  // nextBrickY is still the height of the brick just placed, as PlaceSucceded has not raised it
  // yet.
  const Vec3 at(top.centerOfMassX, ls->nextBrickY, top.centerOfMassZ);
  if (SquareEffectPrefab) engine::Instantiate(SquareEffectPrefab, at, engine::kIdentityRotation, nullptr, "SquareEffect");
  if (ls->perfect_count == PerfectSeriesLength) {
    if (PerfectSeriesEffectPrefab)
      engine::Instantiate(PerfectSeriesEffectPrefab, at, engine::kIdentityRotation, nullptr, "PerfectSeriesEffect");
    // Starts a new series, so the effect can come again after another PerfectSeriesLength perfect
    // placements.
    ls->perfect_count = 0;
    zembra::ZembraAnalyticsBase::Info("special.perfect_series");
  }
  return true;
}

// Walks down from the top, merging each brick into the sub-tower above and testing the merged
// centre of mass against the brick below. With equal masses and centres at x = 0.6 (top) and 0.2,
// the first test uses 0.6 and the second (0.2 + 0.6) / 2 = 0.4. Returns the first index that
// fails, which is the lowest brick of the part that falls, or -1 if everything holds. The base
// brick, index 0, has nothing below it and is not tested.
std::int32_t StackGame::FindTopmostUnstableBrick() const {
  if (!ls) return -1;
  const BrickData* R = ls->bricksData.data();
  const int n = static_cast<int>(ls->bricksData.size());
  // The sub-tower accumulated so far, bricks i+1 .. n-1, starts empty. Its
  // record needs only its numbers (its lengths are those of R[i], which the
  // test does not read on the upper side), so they are kept in locals.
  constexpr float kSubTowerEpsion = 0.05f;
  float accX = 0.0f, accZ = 0.0f, accMass = 0.0f;
  for (int i = n - 1; i >= 1; --i) {
    const BrickData& r = R[i];
    // Mass-weighted mean of this brick and the sub-tower above it. For the top brick accMass is 0,
    // so its own mass must not be 0.
    const float x = (r.centerOfMassX * r.mass + accX * accMass) / (accMass + r.mass);
    const float z = (r.centerOfMassZ * r.mass + accZ * accMass) / (r.mass + accMass);
    const float mass = r.mass + accMass;
    if (!BrickData::IsStable(x, z, kSubTowerEpsion, R[i - 1])) return i;
    accX = x;
    accZ = z;
    accMass = mass;
  }
  return -1;
}

void StackGame::PlaceSucceded(bool perfect) {
  if (!perfect) AudioManager::PlayGlobal("brick_drop");
  // Read before Spawn raises nextBrickLevel; afterwards the same expression would count the brick
  // that is still moving.
  const int score = ls->nextBrickLevel - 1;
  SetScoreLabel(score, true);

  // Height, camera targets and direction must be advanced before Spawn, which places the new brick
  // by nextBrickY and spawnDirIndex. The direction alternates between 0 and 1.
  ls->nextBrickY += BrickHeight;
  ls->desiredCameraY += BrickHeight;
  ls->desiredCameraSize += BrickHeight * kSizePerHeight;
  ls->spawnDirIndex = (ls->spawnDirIndex + 1) % 2;
  Spawn();

  if (auto* leaderboard = LeaderboardSystem::instance.get()) leaderboard->ReportScore(score);
  UpdateTopScore(score);
  nextAllowedInput = RC::conf().tap_sleep + engine::Time::time();
}

// Ends the round: the flags are switched and the lose screen is requested before the bricks are
// released, and the RoundLost callback comes last, when the round's state is final.
void StackGame::PlaceFailed(int topmostUnstableBrick) {
  const int score = ls->nextBrickLevel - 1;
  zembra::ZembraAnalytics::Level_Lost(level_num, score);
  ls->isGameOver = true;
  AudioManager::PlayGlobal("play_fail");
  if (gameCommon) gameCommon->StopGameplay();
  if (auto* ui = uiManager.get()) ui->GameLose();
  UnfreezeBlockAndAbove(topmostUnstableBrick);
  // Half a second in which a late placement tap cannot restart the round.
  nextAllowedInput = engine::Time::time() + 0.5f;

  if (RoundLost) {
    RoundSummary summary;
    summary.round = level_num;
    // The label was last set at the previous successful placement, one spawn earlier, so it shows
    // one less than score.
    summary.score = score - 1;
    // The base brick has a record too but was not placed by the player.
    summary.bricks = static_cast<std::int32_t>(ls->bricksData.size()) - 1;
    summary.perfects = ls->perfect_total;
    RoundLost(summary);
  }
}

// --- the fall ---

void StackGame::Unfreeze(LevelState& round, int index) {
  if (index < 0 || index >= static_cast<int>(round.bricksData.size())) return;
  Brick* brick = round.bricksData[static_cast<std::size_t>(index)].brick.get();
  if (brick == nullptr) return;
  if (engine::Rigidbody* body = brick->rb.get()) {
    // Hands the brick to the simulation: gravity on, no longer kinematic, and continuous collision
    // detection so that a fast fall does not pass through other bodies.
    body->SetUseGravity(true);
    body->SetKinematic(false);
    body->SetCollisionDetectionMode(engine::CollisionDetectionMode::ContinuousDynamic);
  }
}

// Releases the brick at nextIndex and moves one down. With five records and blockIndex 3, the
// first step releases 4 and returns true, the second releases 3 and returns false.
bool StackGame::StepUnfreeze(UnfreezeSequence& sequence) {
  // The sequence holds its round weakly, so it does not keep a replaced round alive.
  const std::shared_ptr<LevelState> round = sequence.round.lock();
  // The sequence belongs to its round: once the round is replaced it stops.
  if (!round || round != ls) return false;
  if (sequence.nextIndex >= static_cast<int>(round->bricksData.size()))
    sequence.nextIndex = static_cast<int>(round->bricksData.size()) - 1;
  if (sequence.nextIndex < sequence.blockIndex) return false;
  Unfreeze(*round, sequence.nextIndex);
  sequence.nextIndex -= 1;
  // Outside a frame (between two), the next frame is the one to go on in.
  const long frame = engine::Time::frameCount();
  sequence.lastFrame = engine::Engine::Current().inFrame() ? frame : frame - 1;
  return sequence.nextIndex >= sequence.blockIndex;
}

void StackGame::UnfreezeBlockAndAbove(int blockIndex) {
  if (!ls) return;
  UnfreezeSequence sequence{ls, static_cast<int>(ls->bricksData.size()) - 1, blockIndex, 0};
  // The top brick goes in the frame the sequence starts; the rest follow one per frame.
  if (StepUnfreeze(sequence)) unfreezes_.push_back(sequence);
}

void StackGame::LateUpdate() {
  const long frame = engine::Time::frameCount();
  for (std::size_t i = 0; i < unfreezes_.size();) {
    UnfreezeSequence& sequence = unfreezes_[i];
    // Already stepped in this frame, which is the case for a sequence started during Update;
    // without this check two bricks would go at once.
    if (sequence.lastFrame == frame) {
      ++i;
      continue;
    }
    if (StepUnfreeze(sequence)) {
      ++i;
    } else {
      // The next sequence moves into slot i, so i is not advanced here.
      unfreezes_.erase(unfreezes_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// --- spawning ---

void StackGame::Spawn() {
  float cx = 0.0f, cz = 0.0f;
  if (!ls->bricksData.empty()) {
    cx = ls->bricksData.back().centerOfMassX;
    cz = ls->bricksData.back().centerOfMassZ;
  }
  Vec3 position, direction;
  // Index 1 slides along x and index 0 along z, and UpdateAutoPlace relies on the same mapping. On
  // the other axis the brick is lined up with the centre of mass of the brick below.
  if (ls->spawnDirIndex != 0) {
    position = Vec3(cx - BrickSpawnDistance, ls->nextBrickY, cz);
    direction = Vec3(1.0f, 0.0f, 0.0f);
  } else {
    position = Vec3(cx, ls->nextBrickY, cz - BrickSpawnDistance);
    direction = Vec3(0.0f, 0.0f, 1.0f);
  }
  Brick* brick = InstantiateNextBrick(position, "Brick");
  brick->MovementDir = direction;
}

Brick* StackGame::InstantiateNextBrick(engine::Vec3 position, const char* name) {
  // Parented to bricksRoot, so that ResetState can remove the whole tower by destroying one
  // object.
  engine::GameObject& object = engine::Instantiate(BrickPrefab, position, engine::kIdentityRotation,
                                                   bricksRoot ? &bricksRoot->transform() : nullptr, name);
  Brick* brick = object.GetComponent<Brick>();
  if (brick == nullptr) brick = &object.AddComponent<Brick>();
  ls->movingBrick = brick->handle<Brick>();

  // The brick takes the current level for its tint, and the counter then points at the next one;
  // the score is derived from this counter.
  const int level = ls->nextBrickLevel;
  ls->nextBrickLevel += 1;
  brick->SetTint(LevelToColor(level));
  brick->Game = handle<StackGame>();
  return brick;
}

// Lays the base brick and records it at once, so that Spawn and Place have a brick below to refer
// to. It also stays in movingBrick until the first Spawn.
void StackGame::PlaceFirst() {
  Brick* brick = InstantiateNextBrick(Vec3(0.0f), "BaseBrick");
  // Hidden until AnimateCubesIn brings it in.
  brick->SetMeshVisible(false);

  ls->bricksData.push_back(brick->Place(0.0f, 0.0f, ForwardEase, BackwardEase));
  ls->nextBrickY += BrickHeight;
  ls->desiredCameraY += BrickHeight;
  ls->desiredCameraSize += BrickHeight * kSizePerHeight;
  ls->spawnDirIndex = (ls->spawnDirIndex + 1) % 2;
  UpdateSkyF(true);
}

// --- score ---

std::int32_t StackGame::GetScore() const { return ls ? ls->nextBrickLevel - 1 : 0; }

void StackGame::UpdateTopScore(int score) {
  if (engine::PlayerPrefs::GetInt(kTopScoreKey, 0) < score) engine::PlayerPrefs::SetInt(kTopScoreKey, score);
}

void StackGame::SetScoreLabel(int score, bool show) {
  engine::Text* label = ScoreText.get();
  if (label == nullptr) return;
  label->text = std::to_string(score);
  if (show && !label->enabled()) label->SetEnabled(true);
  if (!show) label->SetEnabled(false);
}

// --- debug auto-player ---

void StackGame::UpdateAutoPlace() {
  if (!Debug_AutoPlace || !ls || ls->isGameOver || ls->bricksData.empty()) return;
  // Between a restart's preparation and its ready step the new round is not
  // over but the flags still say ended: a tap then would restart again.
  if (gameCommon && gameCommon->GameplayEnded) return;
  Brick* moving = ls->movingBrick.get();
  if (moving == nullptr) return;
  // Measured from the base brick rather than the one below, so the auto-player's errors do not add
  // up over the tower.
  const Vec3 offset = moving->transform().position() - ls->bricksData.front().pos;
  // The tap comes when the brick is within a window this wide past the target.
  constexpr float kTapWindow = 0.1f;
  if (!nextAutoPlace) {
    // The brick slides between -BrickTurnaroundDistance and
    // +BrickTurnaroundDistance, moving less than the window per step: a
    // target within that slide is always met. One beyond it would never be,
    // and the brick would slide for ever, so a wide spread aims at the slide's
    // ends instead.
    const float lo = -BrickTurnaroundDistance, hi = BrickTurnaroundDistance - kTapWindow;
    auto draw = [&] {
      // The std::max keeps the bounds in order when BrickTurnaroundDistance is below 0.05, since
      // std::clamp requires lo <= hi.
      return std::clamp(engine::Random::Range(-Debug_AutoPlace_Thresh, Debug_AutoPlace_Thresh), lo, std::max(lo, hi));
    };
    // Drawn into named locals because the evaluation order of function arguments is unspecified;
    // this way x always takes the first random number.
    const float a = draw();
    const float b = draw();
    nextAutoPlace = Vec3(a, 0.0f, b);
  }
  const Vec3 target = *nextAutoPlace;
  // Only the sliding axis counts. A target of 0.05 taps while the offset is between 0.05 and 0.15.
  if ((ls->spawnDirIndex == 1 && target.x <= offset.x && offset.x <= target.x + kTapWindow) ||
      (ls->spawnDirIndex == 0 && target.z <= offset.z && offset.z <= target.z + kTapWindow)) {
    OnTap();
    // The target is kept over frames until a tap uses it, then drawn anew.
    nextAutoPlace.reset();
  }
}
