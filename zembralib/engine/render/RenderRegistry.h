#pragma once
// The live render components, kept by their OnEnable / OnDisable so the
// renderer and Camera::main() find them without walking the scene.
// Main thread only.
#include <algorithm>
#include <vector>

namespace zembra::engine {

class Camera;
class Light;
class MeshRenderer;
class SpriteRenderer;
class ParticleSystem;

template <class T>
class ComponentList {
 public:
  void Add(T* item) {
    if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
  }
  void Remove(T* item) { std::erase(items_, item); }
  const std::vector<T*>& items() const { return items_; }

 private:
  std::vector<T*> items_;
};

struct RenderRegistry {
  ComponentList<Camera> cameras;
  ComponentList<Light> lights;
  ComponentList<MeshRenderer> meshRenderers;
  ComponentList<SpriteRenderer> sprites;
  ComponentList<ParticleSystem> particleSystems;

  static RenderRegistry& Get();
};

}  // namespace zembra::engine
