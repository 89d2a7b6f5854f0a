#include "services/SceneHelper.h"

#include <filesystem>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Scene.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "zembralib/engine/EngineAlias.h"

namespace {
engine::SceneManager& Scenes() { return engine::Engine::Current().scenes(); }
}  // namespace

void SceneHelper::Start() {
  GetAllScenes();
  DoAutoLoadFirst();
}

void SceneHelper::GetAllScenes() {
  allScenes.clear();
  engine::SceneManager& scenes = Scenes();
  for (int i = 0; i < scenes.sceneCountInBuildSettings(); ++i) {
    const std::string name = std::filesystem::path(scenes.SceneNameByBuildIndex(i)).stem().string();
    if (name.rfind(Prefix, 0) == 0) allScenes.push_back(name);
  }
  NumLevels = static_cast<int>(allScenes.size());
}

void SceneHelper::DoAutoLoadFirst() {
  engine::SceneManager& scenes = Scenes();
  bool found = false;
  for (int i = 0; i < scenes.sceneCount(); ++i) {
    const engine::Scene* scene = scenes.GetSceneAt(i);
    if (scene->buildIndex() > 0 && scene->isLoaded()) {
      Level = scene->buildIndex();
      LevelPreLoaded = true;
      currAdditive = Level;
      found = true;
    }
  }
  if (!found && AutoLoadFirst) {
    scenes.LoadScene(Level, engine::LoadSceneMode::Additive);
    currAdditive = Level;
  }
}

void SceneHelper::UnloadLevel() {
  if (!currAdditive) return;
  const int index = *currAdditive;
  currAdditive.reset();
  if (Scenes().GetSceneByBuildIndex(index)) {
    Scenes().UnloadSceneAsync(index);
  } else {
    // Asked for in this frame and not loaded yet (loads happen at the end of
    // the frame): unload it once it is there, so it is never loaded twice.
    engine::MainThread::Post([index] {
      if (engine::Engine::HasCurrent()) engine::Engine::Current().scenes().UnloadSceneAsync(index);
    });
  }
}

void SceneHelper::LoadAdditive(const std::string& sceneName) {
  UnloadLevel();
  const int index = Scenes().BuildIndexOf(sceneName);
  Scenes().LoadScene(sceneName, engine::LoadSceneMode::Additive);
  if (index >= 0) currAdditive = index;
}

void SceneHelper::LoadAdditive(int buildIndex) {
  UnloadLevel();
  Scenes().LoadScene(buildIndex, engine::LoadSceneMode::Additive);
  if (buildIndex >= 0 && buildIndex < Scenes().sceneCountInBuildSettings()) {
    currAdditive = buildIndex;
    Level = buildIndex;
  }
}

void SceneHelper::RestartGame() { Scenes().LoadScene(0, engine::LoadSceneMode::Single); }
