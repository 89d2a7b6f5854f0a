/*
 * Keeps the engine's per-frame call lists and the enable hooks in step with a component's own
 * flags. A change is recorded in the component first and then handed to the current engine, while
 * a component without an owner, or without an engine, changes its flags alone.
 */
#include "zembralib/engine/core/Component.h"

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

void Component::NoteUnusedHook(FrameHook hook) {
  // One bit per hook: kLateUpdateHook is 2, so its bit is 1 << 2 = 4.
  unusedHooks_ |= static_cast<std::uint8_t>(1u << hook);
  RefreshFrameHooks();
}

void Component::RefreshFrameHooks() {
  if (owner_ && Engine::HasCurrent()) Engine::Current().frameHooks().Refresh(*this);
}

void Component::PauseFrameHooks() {
  if (hooksPaused_) return;
  hooksPaused_ = true;
  FrameHooksPauseChanged();
}

void Component::ResumeFrameHooks() {
  if (!hooksPaused_) return;
  hooksPaused_ = false;
  FrameHooksPauseChanged();
}

void Component::FrameHooksPauseChanged() {
  if (owner_ && Engine::HasCurrent()) {
    Engine::Current().frameHooks().PauseChanged(*this);
  } else {
    hooksPausedInLists_ = hooksPaused_;  // on no list yet
  }
}

Transform& Component::transform() const { return owner_->transform(); }

bool Component::isActiveAndEnabled() const { return enabled_ && owner_ && owner_->activeInHierarchy(); }

void Component::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (destroyed_ || !owner_ || !awoken_ || !owner_->activeInHierarchy()) return;
  if (enabled) {
    Engine::Current().Wake(*this);
  } else if (onEnableCalled_) {
    // Cleared before the hook runs, so an OnDisable that enables the component again gets a new
    // OnEnable through Wake.
    onEnableCalled_ = false;
    RefreshFrameHooks();
    try {
      OnDisable();
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
  }
}

}  // namespace zembra::engine
