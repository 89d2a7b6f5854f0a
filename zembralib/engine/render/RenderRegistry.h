#pragma once
// The live render components, kept by their OnEnable / OnDisable so the
// renderer and Camera::main() find them without walking the scene.
// Main thread only.
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace zembra::engine {

class Camera;
class Light;
class MeshRenderer;
class SpriteRenderer;
class ParticleSystem;

// In the order the items were added (the renderer's ties keep it). Adding
// and removing cost the same however many there are: a tower's thousands of
// bricks are neither searched when one more comes nor shifted one by one
// when they all go at once. A removed item leaves a hole that is closed up
// before the list is next read, or once holes are half of it.
template <class T>
class ComponentList {
 public:
  void Add(T* item) {
    if (!index_.emplace(item, items_.size()).second) return;
    items_.push_back(item);
  }
  void Remove(T* item) {
    const auto it = index_.find(item);
    if (it == index_.end()) return;
    items_[it->second] = nullptr;
    index_.erase(it);
    if (++holes_ * 2 > items_.size()) Compact();
  }
  const std::vector<T*>& items() const {
    if (holes_ > 0) Compact();
    return items_;
  }

 private:
  void Compact() const {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      T* item = items_[i];
      if (item == nullptr) continue;
      if (kept != i) {
        items_[kept] = item;
        index_[item] = kept;
      }
      ++kept;
    }
    items_.resize(kept);
    holes_ = 0;
  }

  mutable std::vector<T*> items_;
  mutable std::unordered_map<T*, std::size_t> index_;  // each item's place in items_
  mutable std::size_t holes_ = 0;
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
