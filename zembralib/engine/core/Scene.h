#pragma once
// A loaded scene: a name, a build index and the root objects it owns.
#include <memory>
#include <string>
#include <vector>

namespace zembra::engine {

class GameObject;

class Scene {
 public:
  Scene(std::string name, int buildIndex) : name_(std::move(name)), buildIndex_(buildIndex) {}

  const std::string& name() const { return name_; }
  // -1 for scenes that are not in the build list (the keep-across-loads scene).
  int buildIndex() const { return buildIndex_; }
  bool isLoaded() const { return loaded_; }

  const std::vector<std::shared_ptr<GameObject>>& rootObjects() const { return roots_; }

 private:
  friend class SceneManager;
  friend class GameObject;
  friend class Transform;
  friend class Engine;

  std::string name_;
  int buildIndex_;
  bool loaded_ = true;
  bool unloading_ = false;
  std::vector<std::shared_ptr<GameObject>> roots_;
};

}  // namespace zembra::engine
