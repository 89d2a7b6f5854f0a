#pragma once
// A behaviour attached to a GameObject. The engine calls the hooks:
//   Awake      once, when the component first exists on an active object
//   OnEnable   whenever it becomes enabled and active
//   Start      once, before its first FixedUpdate or Update
//   FixedUpdate every fixed step, before the physics step
//   Update / LateUpdate once per frame, before / after tweens
//   OnGUI      during rendering, after the scene and the UI
//   OnDisable / OnDestroy when it stops being active / is destroyed
//   OnApplicationFocus / Pause / Quit on application notifications
// Components run in ascending ExecutionOrder() (default 0), then in creation order.
#include <cstdint>
#include <memory>

#include "zembralib/engine/core/Handle.h"

namespace zembra::engine {

class GameObject;
class Transform;
class Engine;

class Component : public std::enable_shared_from_this<Component> {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  // The per-frame hooks. The base versions note that the component does not
  // use the hook, so the loop stops calling it: do not call them from an override.
  virtual void FixedUpdate() { NoteUnusedHook(kFixedUpdateHook); }
  virtual void Update() { NoteUnusedHook(kUpdateHook); }
  virtual void LateUpdate() { NoteUnusedHook(kLateUpdateHook); }
  virtual void OnGUI() { NoteUnusedHook(kOnGuiHook); }
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationFocus(bool /*hasFocus*/) {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}

  // Lower runs first. Read once when the component is added.
  virtual int ExecutionOrder() const { return 0; }

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled and its object active in the hierarchy.
  bool isActiveAndEnabled() const;

  // A component with nothing to do each frame for a while (a placed brick in
  // a tall tower) can leave the per-frame passes, so that the loop does not
  // visit it at all; ResumeFrameHooks brings it back. Either takes effect
  // from the next pass on.
  void PauseFrameHooks();
  void ResumeFrameHooks();
  bool frameHooksPaused() const { return hooksPaused_; }

  // Weak handle to this component.
  template <class T = Component>
  Handle<T> handle() {
    return Handle<T>(std::weak_ptr<T>(std::dynamic_pointer_cast<T>(shared_from_this())));
  }

  // The per-frame hooks, as the loop's lists of callers know them.
  enum FrameHook : std::uint8_t { kFixedUpdateHook, kUpdateHook, kLateUpdateHook, kOnGuiHook, kFrameHookCount };

 private:
  friend class GameObject;
  friend class Engine;
  friend class FrameHookLists;

  void NoteUnusedHook(FrameHook hook);
  // The lists of callers should look at this component again (its state changed).
  void RefreshFrameHooks();
  void FrameHooksPauseChanged();
  bool UsesHook(FrameHook hook) const { return !hooksPaused_ && !(unusedHooks_ & (1u << hook)); }

  GameObject* owner_ = nullptr;
  std::uint8_t unusedHooks_ = 0;
  std::uint64_t serial_ = 0;
  int order_ = 0;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool onEnableCalled_ = false;  // currently between OnEnable and OnDisable
  bool destroyed_ = false;
  bool hooksPaused_ = false;
  // Bookkeeping of the lists of callers (FrameHookLists): the hooks whose
  // list holds this component, the pause those lists have applied, and
  // whether a pause change waits for the next pass.
  std::uint8_t listedHooks_ = 0;
  bool hooksPausedInLists_ = false;
  bool pauseQueued_ = false;
};

}  // namespace zembra::engine
