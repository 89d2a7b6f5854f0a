#pragma once
// The game scene, built by code: the isometric camera centred on the tower,
// the light, the sky, the shadow, the bricks' template, the dust, the four
// screens with their labels, the sound player, the leaderboard service and
// the game controller with its scene values. Every tunable scene value lives
// in GameSceneValues.
#include <string>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Scene;
class SceneManager;
}  // namespace zembra::engine

class StackGame;

struct GameSceneValues {
  // The feel of the game. Bricks are 1 x 1 in x and z.
  float BrickHeight = 0.25f;              // height of a brick (and of each climb of the camera target)
  float BrickSpawnDistance = 2.2f;        // a new brick starts this far from the top centre
  float BrickTurnaroundDistance = 2.2f;   // sliding runs between -this and +this in world x / z
  float BrickSpeed = 2.6f;                // units per second
  float CameraStep = 0.015f;              // camera climb per frame (the size grows by sqrt(3)/2 of it)
  // The camera at start-up: orthographic half-height, and the point on the
  // tower's axis it looks at (the base brick sits a little below the middle).
  float CameraSize = 4.2f;
  float CameraLookHeight = 1.1f;
  float ShadowAlpha = 0.32f;
  // The frame statistics overlay is in the scene; shown from the start
  // (--fps-overlay) or after F3.
  bool ShowFrameStats = false;
  // The debug auto-player (off in the shipped scene; --autoplay turns it on).
  bool Debug_AutoPlace = false;
  float Debug_AutoPlace_Thresh = 0.1f;
};

class GameScene {
 public:
  static constexpr const char* kName = "Game";

  // Fills the scene (called by the scene manager while it loads the scene).
  static void Build(engine::Scene& scene, const GameSceneValues& values = {});
  // Adds the scene to the build list; returns its build index.
  static int AddToBuildList(engine::SceneManager& scenes, const GameSceneValues& values = {});

  // The brick template: a lit unit cube scaled to the brick's height, with a
  // kinematic, gravity-free rigid body and a box collider, and the Brick.
  static engine::Template BrickTemplate(float brickHeight);

  // The game controller of the loaded scenes, or nullptr.
  static StackGame* FindController();
};
