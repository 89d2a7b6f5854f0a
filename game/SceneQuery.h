#pragma once
// Finding components in the loaded scenes by type, for components that look
// their collaborators up when they are created.
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Scene.h"
#include "zembralib/engine/EngineAlias.h"

// The first T in the loaded scenes (depth first, in creation order, inactive
// objects included), then among the objects kept across loads; nullptr if none.
template <class T>
T* FindFirstInScenes() {
  auto& scenes = engine::Engine::Current().scenes();
  auto search = [](engine::Scene& scene) -> T* {
    for (const auto& root : scene.rootObjects())
      if (T* found = root->template GetComponentInChildren<T>(true)) return found;
    return nullptr;
  };
  for (int i = 0; i < scenes.sceneCount(); ++i)
    if (T* found = search(*scenes.GetSceneAt(i))) return found;
  return search(scenes.dontDestroyOnLoadScene());
}
