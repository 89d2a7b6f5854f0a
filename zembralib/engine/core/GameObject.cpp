/*
 * Builds and searches the tree of game objects, switches their activity and hands destruction to
 * the engine. A new object is owned by its parent's children_ or its scene's roots_, and Attach
 * stamps a component with its run order before registering it. SetActive compares the activity in
 * the hierarchy before and after its change; PropagateActivation carries a real change down the
 * tree. Instantiate does its work between BeginBuild and EndBuild.
 */
#include "zembralib/engine/core/GameObject.h"

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Scene.h"

namespace zembra::engine {

namespace {
// Logs a std::exception thrown by a hook, so the components after it still get their calls.
template <class F>
void CallHook(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log::Exception(e);
  }
}
}  // namespace

GameObject::GameObject(std::string objectName, Scene* scene)
    : name(std::move(objectName)), transform_(*this), scene_(scene) {}

GameObject::~GameObject() = default;

GameObject& GameObject::Create(std::string name, Transform* parent) {
  auto& engine = Engine::Current();
  Scene* scene = parent ? parent->gameObject().scene() : engine.scenes().GetActiveScene();
  auto object = std::make_shared<GameObject>(std::move(name), scene);
  GameObject& ref = *object;
  if (parent) {
    ref.transform_.parent_ = parent;
    parent->gameObject().children_.push_back(std::move(object));
  } else {
    scene->roots_.push_back(std::move(object));
  }
  return ref;
}

namespace {
GameObject* FindIn(const std::vector<std::shared_ptr<GameObject>>& objects, const std::string& name) {
  for (const auto& o : objects) {
    // An inactive or destroyed object hides its whole subtree from the search.
    if (!o->activeSelf() || o->IsDestroyed()) continue;
    if (o->name == name) return o.get();
    if (auto* found = FindIn(o->children(), name)) return found;
  }
  return nullptr;
}
}  // namespace

GameObject* GameObject::Find(const std::string& name) {
  auto& scenes = Engine::Current().scenes();
  for (int i = 0; i < scenes.sceneCount(); ++i)
    if (auto* found = FindIn(scenes.GetSceneAt(i)->rootObjects(), name)) return found;
  return FindIn(scenes.dontDestroyOnLoadScene().rootObjects(), name);
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* o = this; o; o = o->transform_.parent_ ? &o->transform_.parent_->gameObject() : nullptr)
    if (!o->activeSelf_) return false;
  return true;
}

void GameObject::SetActive(bool active) {
  if (active == activeSelf_) return;
  const bool wasActive = activeInHierarchy();
  activeSelf_ = active;
  const bool nowActive = activeInHierarchy();
  // Under an inactive parent, SetActive(true) sets the flag alone: activity is false before and
  // after, so no hook runs.
  if (wasActive != nowActive) PropagateActivation(nowActive);
}

void GameObject::SetScene(Scene* scene) {
  scene_ = scene;
  for (auto& child : children_) child->SetScene(scene);
}

void GameObject::Attach(std::shared_ptr<Component> component) {
  auto& engine = Engine::Current();
  Component& c = *component;
  c.owner_ = this;
  // Serial and order form the key the frame lists sort by, so both are set before the engine
  // learns of the component.
  c.serial_ = engine.NextSerial();
  c.order_ = c.ExecutionOrder();
  components_.push_back(std::move(component));
  engine.Register(c);
}

void GameObject::PropagateActivation(bool nowActive) {
  auto& engine = Engine::Current();
  // Index loops: a hook may add components or children.
  for (std::size_t i = 0; i < components_.size(); ++i) {
    // A shared_ptr copy, because a hook that adds components can reallocate the vector and leave a
    // reference into it dangling.
    auto keep = components_[i];
    Component& c = *keep;
    if (c.destroyed_) continue;
    if (nowActive) {
      engine.Wake(c);
    } else if (c.onEnableCalled_) {
      // Cleared before the hook runs, so Refresh takes c off the frame lists first and a nested
      // deactivation from OnDisable does not call it again.
      c.onEnableCalled_ = false;
      engine.frameHooks().Refresh(c);
      CallHook([&] { c.OnDisable(); });
    }
  }
  for (std::size_t i = 0; i < children_.size(); ++i) {
    auto child = children_[i];
    // A child switched off by its own flag was inactive before and stays so, which means its
    // subtree sees no change.
    if (child->activeSelf_) child->PropagateActivation(nowActive);
  }
}

void Destroy(GameObject& object) {
  if (object.IsDestroyed()) return;
  Engine::Current().ScheduleDestroy(object.shared_from_this());
}

void Destroy(Component& component) { Engine::Current().ScheduleDestroy(component); }

void DontDestroyOnLoad(GameObject& object) {
  // Passing a nested object moves the whole tree it belongs to, since the scene lists hold roots.
  GameObject* root = &object;
  while (root->transform().parent()) root = &root->transform().parent()->gameObject();
  auto& keep = Engine::Current().scenes().dontDestroyOnLoadScene();
  if (root->scene() == &keep) return;
  auto& roots = const_cast<std::vector<std::shared_ptr<GameObject>>&>(root->scene()->rootObjects());
  for (auto it = roots.begin(); it != roots.end(); ++it) {
    if (it->get() != root) continue;
    // Takes a share of the ownership before erase, which could otherwise release the last one and
    // delete the object.
    auto owned = *it;
    roots.erase(it);
    Engine::Current().AdoptIntoScene(std::move(owned), keep);
    return;
  }
}

GameObject& Instantiate(const Template& tmpl, Vec3 position, Quat rotation, Transform* parent,
                        const std::string& name) {
  auto& engine = Engine::Current();
  engine.BeginBuild();
  GameObject* object = nullptr;
  try {
    object = &GameObject::Create(name, parent);
    if (tmpl) tmpl(*object);
    // Set after the template has run, so the caller's position and rotation replace whatever the
    // template gave the root.
    object->transform().SetPosition(position);
    object->transform().SetRotation(rotation);
  } catch (...) {
    // A throwing template must still close the build that BeginBuild opened before the error goes
    // on to the caller.
    engine.EndBuild();
    throw;
  }
  engine.EndBuild();
  return *object;
}

}  // namespace zembra::engine
