#pragma once
// For games made of a main scene (build index 0) with level scenes loaded on
// top of it: lists the build's level scenes by name prefix, loads the first
// level at start unless one is open already, swaps the current level for
// another, and restarts from the main scene.
#include <optional>
#include <string>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class SceneHelper : public engine::Component {
 public:
  bool LevelPreLoaded = false;
  std::vector<std::string> allScenes;  // level scene names in build order
  int NumLevels = 0;
  std::string Prefix = "L_";
  int Level = 1;               // build index of the first level, and of the last loaded by index
  bool AutoLoadFirst = false;  // scene setting
  std::optional<int> currAdditive;

  void Start() override;

  void GetAllScenes();
  void DoAutoLoadFirst();
  // Replace the current level (by name: Level stays; by index: Level follows).
  void LoadAdditive(const std::string& sceneName);
  void LoadAdditive(int buildIndex);
  void UnloadLevel();
  // The main scene alone.
  void RestartGame();
};
