#pragma once
// A scene object: a name, a Transform, an active flag and components.
// Objects are owned by their parent (or, at the root, by their scene);
// everyone else refers to them through Handle<GameObject>.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/core/Transform.h"

namespace zembra::engine {

class Scene;

class GameObject : public std::enable_shared_from_this<GameObject> {
 public:
  // Creates an object under parent, or at the root of the active scene.
  static GameObject& Create(std::string name = "GameObject", Transform* parent = nullptr);
  // Looks an active object up by name among every loaded scene; nullptr if none.
  static GameObject* Find(const std::string& name);

  GameObject(std::string name, Scene* scene);
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  std::string name;

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  Scene* scene() const { return scene_; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  // True once Destroy was called on this object or an ancestor.
  bool IsDestroyed() const { return pendingDestroy_; }

  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *component;
    Attach(std::move(component));
    return ref;
  }

  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed_) return t;
    return nullptr;
  }

  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroyed_) out.push_back(t);
    return out;
  }

  // Depth first, this object included.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy()) return nullptr;
    if (auto* t = GetComponent<T>()) return t;
    for (const auto& child : children_)
      if (auto* t = child->GetComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
  }

  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    CollectInChildren<T>(out, includeInactive);
    return out;
  }

  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }
  const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }

  Handle<GameObject> handle() { return Handle<GameObject>(weak_from_this()); }

 private:
  friend class Transform;
  friend class Engine;
  friend class Scene;
  friend class SceneManager;

  template <class T>
  void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
    if (!includeInactive && !activeInHierarchy()) return;
    for (auto* t : GetComponents<T>()) out.push_back(t);
    for (const auto& child : children_) child->CollectInChildren<T>(out, includeInactive);
  }

  void Attach(std::shared_ptr<Component> component);
  void SetScene(Scene* scene);  // this object and its children
  // Runs Awake / OnEnable / OnDisable as the object's activity changes.
  void PropagateActivation(bool nowActive);

  Transform transform_;
  Scene* scene_;
  bool activeSelf_ = true;
  bool pendingDestroy_ = false;
  std::vector<std::shared_ptr<Component>> components_;
  std::vector<std::shared_ptr<GameObject>> children_;
};

// Deferred to the end of the frame: the object (with its children) or the
// component stops existing then; handles to it read as empty afterwards.
void Destroy(GameObject& object);
void Destroy(Component& component);
// Keeps a root object alive across single scene loads.
void DontDestroyOnLoad(GameObject& object);

// A template ("prefab"): fills a freshly created object with components and children.
using Template = std::function<void(GameObject&)>;
// Builds a copy of a template at a world position and rotation, under parent
// (nullptr: the active scene's root). Awake runs after the whole tree is
// built, so the template may set fields first.
GameObject& Instantiate(const Template& tmpl, Vec3 position = Vec3(0.0f), Quat rotation = kIdentityRotation,
                        Transform* parent = nullptr, const std::string& name = "GameObject");

}  // namespace zembra::engine
