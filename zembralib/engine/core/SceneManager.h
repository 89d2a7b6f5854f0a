#pragma once
// The build list of named scenes and the loaded ones. Build index 0 is the
// main scene. Loads requested during a frame take effect at its end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/Scene.h"

namespace zembra::engine {

enum class LoadSceneMode { Single, Additive };

// Completion of an asynchronous scene operation.
class AsyncOperation {
 public:
  bool isDone() const { return done_; }
  // Called once when done (at once if already done).
  void OnCompleted(std::function<void()> callback);

 private:
  friend class SceneManager;
  void Complete();
  bool done_ = false;
  std::vector<std::function<void()>> callbacks_;
};

class SceneManager {
 public:
  using Builder = std::function<void(Scene&)>;

  SceneManager();
  ~SceneManager();

  // Appends a scene to the build list; returns its build index.
  int AddToBuildList(const std::string& name, Builder builder);
  int sceneCountInBuildSettings() const { return static_cast<int>(buildList_.size()); }
  // -1 when the name is not in the build list.
  int BuildIndexOf(const std::string& name) const;
  // The name at a build index ("" when out of range).
  std::string SceneNameByBuildIndex(int buildIndex) const;

  // Unknown names and indices are logged as errors and ignored.
  void LoadScene(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
  void LoadScene(int buildIndex, LoadSceneMode mode = LoadSceneMode::Single);
  // Completes at the end of the frame, after the scene's objects were destroyed.
  // Unloading a scene that is not loaded returns nullptr (and logs a warning).
  std::shared_ptr<AsyncOperation> UnloadSceneAsync(const std::string& name);
  std::shared_ptr<AsyncOperation> UnloadSceneAsync(int buildIndex);

  Scene* GetActiveScene() const { return active_; }
  bool SetActiveScene(Scene* scene);
  int sceneCount() const { return static_cast<int>(loaded_.size()); }  // without the keep-across-loads scene
  Scene* GetSceneAt(int index) const;
  Scene* GetSceneByName(const std::string& name) const;
  Scene* GetSceneByBuildIndex(int buildIndex) const;
  // Holds the objects kept across loads.
  Scene& dontDestroyOnLoadScene() { return *keep_; }

  // Called after each load with the scene and the mode.
  void AddSceneLoadedListener(std::function<void(Scene&, LoadSceneMode)> listener);

  // Engine side: perform the loads and unloads requested during the frame.
  void ProcessPending();
  // Loads now rather than at the end of the frame (start-up, tests).
  void LoadSceneNow(int buildIndex, LoadSceneMode mode);

 private:
  struct Entry {
    std::string name;
    Builder builder;
  };
  struct Request {
    bool load;
    int buildIndex;
    LoadSceneMode mode;
    std::shared_ptr<AsyncOperation> op;
  };

  void Unload(Scene& scene);

  std::vector<Entry> buildList_;
  std::vector<std::unique_ptr<Scene>> loaded_;
  std::unique_ptr<Scene> keep_;
  Scene* active_ = nullptr;
  std::vector<Request> pending_;
  std::vector<std::function<void(Scene&, LoadSceneMode)>> loadedListeners_;
};

}  // namespace zembra::engine
