#pragma once
// The state of one round: the moving brick, where the next brick goes, what
// the camera climbs to, and the records of every placed brick, base first.
// Created when a round is reset and replaced by the next round's.
#include <cstdint>
#include <vector>

#include "zembralib/engine/core/Handle.h"
#include "game/BrickData.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Camera;
}

class Brick;

class LevelState {
 public:
  // The camera targets start from the camera's current height and size
  // (zero without a camera).
  explicit LevelState(const engine::Camera* camera);

  bool isGameOver = false;
  // The brick the next tap places (the base brick until the first spawn,
  // the brick that failed after a fall).
  engine::Handle<Brick> movingBrick;
  float nextBrickY = 0.0f;
  std::int32_t nextBrickLevel = 0;
  float desiredCameraY = 0.0f;
  float desiredCameraSize = 0.0f;
  // Axis of the next spawn: 1 along x, 0 along z.
  std::int32_t spawnDirIndex = 0;
  std::vector<BrickData> bricksData;
  // Length of the current series of perfect placements.
  std::int32_t perfect_count = 0;
  // Every perfect placement of the round, series or not (round reports).
  std::int32_t perfect_total = 0;
};
