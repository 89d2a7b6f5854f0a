/*
 * Owns the loaded scenes and turns load and unload requests into work on them. Requests made
 * during a frame collect in pending_, which ProcessPending drains in order through LoadSceneNow
 * and Unload; a load requested outside a frame runs at once. A load makes the new scene active
 * while its builder runs, then tells the listeners. The active scene is a plain pointer into
 * loaded_, so whatever removes a scene must also repair that pointer.
 */
#include "zembralib/engine/core/SceneManager.h"

#include <algorithm>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

void AsyncOperation::OnCompleted(std::function<void()> callback) {
  if (done_) {
    callback();
    return;
  }
  callbacks_.push_back(std::move(callback));
}

// done_ is set before the callbacks run, so one registered from inside a callback is called at
// once. Moving the list out first keeps the loop off the member.
void AsyncOperation::Complete() {
  done_ = true;
  auto callbacks = std::move(callbacks_);
  for (auto& cb : callbacks) cb();
}

// The keep-across-loads scene lives outside loaded_, so counts, lookups and a Single load's
// unloading pass it by.
SceneManager::SceneManager()
    : keep_(std::make_unique<Scene>("DontDestroyOnLoad", -1)) {
  // There is always an active scene to create objects in, even before the first load.
  loaded_.push_back(std::make_unique<Scene>("Untitled", -1));
  active_ = loaded_.back().get();
}

SceneManager::~SceneManager() = default;

// Names aren't checked for duplicates; a lookup by name finds the earliest entry.
int SceneManager::AddToBuildList(const std::string& name, Builder builder) {
  buildList_.push_back({name, std::move(builder)});
  return static_cast<int>(buildList_.size()) - 1;
}

int SceneManager::BuildIndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < buildList_.size(); ++i)
    if (buildList_[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string SceneManager::SceneNameByBuildIndex(int buildIndex) const {
  if (buildIndex < 0 || buildIndex >= sceneCountInBuildSettings()) return "";
  return buildList_[static_cast<std::size_t>(buildIndex)].name;
}

void SceneManager::LoadScene(const std::string& name, LoadSceneMode mode) {
  const int index = BuildIndexOf(name);
  if (index < 0) {
    Log::Error("Scene '" + name + "' is not in the build list");
    return;
  }
  LoadScene(index, mode);
}

void SceneManager::LoadScene(int buildIndex, LoadSceneMode mode) {
  if (buildIndex < 0 || buildIndex >= sceneCountInBuildSettings()) {
    Log::Error("Scene build index " + std::to_string(buildIndex) + " is out of range");
    return;
  }
  if (Engine::HasCurrent() && Engine::Current().inFrame()) {
    // Loads carry no operation; ProcessPending touches `op` only for unloads.
    pending_.push_back({true, buildIndex, mode, nullptr});
  } else {
    LoadSceneNow(buildIndex, mode);
  }
}

std::shared_ptr<AsyncOperation> SceneManager::UnloadSceneAsync(const std::string& name) {
  Scene* scene = GetSceneByName(name);
  if (!scene || scene->unloading_) {
    Log::Warning("Cannot unload scene '" + name + "': it is not loaded");
    return nullptr;
  }
  return UnloadSceneAsync(scene->buildIndex());
}

std::shared_ptr<AsyncOperation> SceneManager::UnloadSceneAsync(int buildIndex) {
  Scene* scene = GetSceneByBuildIndex(buildIndex);
  if (!scene || scene->unloading_) {
    Log::Warning("Cannot unload scene " + std::to_string(buildIndex) + ": it is not loaded");
    return nullptr;
  }
  // Scenes already marked for unloading don't count as remaining. With two loaded and one marked,
  // the count is 1 and unloading the other is refused.
  auto loadedNotUnloading = std::count_if(loaded_.begin(), loaded_.end(), [](auto& s) { return !s->unloading_; });
  if (loadedNotUnloading <= 1) {
    Log::Warning("Cannot unload scene '" + scene->name() + "': it is the last loaded scene");
    return nullptr;
  }
  // Marked at request time, so a second request for the same scene is refused before the first is
  // carried out.
  scene->unloading_ = true;
  auto op = std::make_shared<AsyncOperation>();
  pending_.push_back({false, buildIndex, LoadSceneMode::Additive, op});
  return op;
}

// Only compares addresses, so a null or outdated pointer returns false and leaves the active scene
// as it was.
bool SceneManager::SetActiveScene(Scene* scene) {
  for (auto& s : loaded_)
    if (s.get() == scene) {
      active_ = scene;
      return true;
    }
  return false;
}

Scene* SceneManager::GetSceneAt(int index) const {
  return index >= 0 && index < sceneCount() ? loaded_[index].get() : nullptr;
}

Scene* SceneManager::GetSceneByName(const std::string& name) const {
  for (auto& s : loaded_)
    if (s->name() == name) return s.get();
  return nullptr;
}

// Negative indices never match, because scenes outside the build list share -1.
Scene* SceneManager::GetSceneByBuildIndex(int buildIndex) const {
  for (auto& s : loaded_)
    if (s->buildIndex() == buildIndex && buildIndex >= 0) return s.get();
  return nullptr;
}

void SceneManager::AddSceneLoadedListener(std::function<void(Scene&, LoadSceneMode)> listener) {
  loadedListeners_.push_back(std::move(listener));
}

void SceneManager::ProcessPending() {
  // Callbacks, builders and listeners may queue further requests while a batch runs. They land in
  // the emptied pending_ and are handled by another round, not inserted into the list being
  // walked.
  while (!pending_.empty()) {
    auto requests = std::move(pending_);
    pending_.clear();
    for (auto& r : requests) {
      if (r.load) {
        LoadSceneNow(r.buildIndex, r.mode);
      } else if (Scene* scene = GetSceneByBuildIndex(r.buildIndex)) {
        Unload(*scene);
        r.op->Complete();
      } else {
        // The scene may have gone already, for instance through a Single load earlier in the
        // batch. The operation still completes, so its callbacks aren't left waiting.
        r.op->Complete();
      }
    }
  }
}

void SceneManager::Unload(Scene& scene) {
  auto& engine = Engine::Current();
  // Destroying objects can create new roots, so it repeats until none are left. After 16 passes (0
  // to 15) the remaining roots go to DontDestroyOnLoad, which keeps the loop from running forever.
  for (int pass = 0; !scene.roots_.empty(); ++pass) {
    if (pass == 16) {
      Log::Error("Scene '" + scene.name() + "' keeps creating objects while unloading; they are kept");
      for (auto& root : std::vector(scene.roots_)) DontDestroyOnLoad(*root);
      break;
    }
    for (auto& root : std::vector(scene.roots_)) Destroy(*root);
    engine.FlushDestroys();
  }
  scene.loaded_ = false;
  // Worked out before the erase, which destroys the scene and leaves the reference dangling.
  const bool wasActive = active_ == &scene;
  std::erase_if(loaded_, [&](auto& s) { return s.get() == &scene; });
  if (wasActive) active_ = loaded_.empty() ? nullptr : loaded_.front().get();
}

// Does no range check of its own: buildIndex must be valid, as LoadScene ensures before calling.
void SceneManager::LoadSceneNow(int buildIndex, LoadSceneMode mode) {
  auto& engine = Engine::Current();
  if (mode == LoadSceneMode::Single) {
    while (!loaded_.empty()) Unload(*loaded_.back());
  }
  loaded_.push_back(std::make_unique<Scene>(buildList_[buildIndex].name, buildIndex));
  Scene& scene = *loaded_.back();
  // Read after the unloading above, so it is null for a Single load.
  Scene* previousActive = active_;
  active_ = &scene;  // the builder's objects go here
  engine.BeginBuild();
  try {
    buildList_[buildIndex].builder(scene);
  } catch (const std::exception& e) {
    // A failed build leaves the scene loaded with whatever the builder had made; EndBuild and the
    // listeners still follow.
    Log::Error("Building scene '" + scene.name() + "' failed: " + e.what());
  }
  engine.EndBuild();
  if (mode == LoadSceneMode::Additive && previousActive) active_ = previousActive;
  // Iterates over a copy so a listener may add another, which is first called at the next load.
  for (auto& listener : std::vector(loadedListeners_)) listener(scene, mode);
}

}  // namespace zembra::engine
