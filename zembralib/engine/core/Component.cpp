#include "zembralib/engine/core/Component.h"

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

void Component::NoteUnusedHook(FrameHook hook) {
  unusedHooks_ |= static_cast<std::uint8_t>(1u << hook);
  Engine::Current().NoteHookListsStale();
}

void Component::PauseFrameHooks() {
  if (hooksPaused_) return;
  hooksPaused_ = true;
  if (Engine::HasCurrent()) Engine::Current().NoteHookListsStale();
}

void Component::ResumeFrameHooks() {
  if (!hooksPaused_) return;
  hooksPaused_ = false;
  if (Engine::HasCurrent()) Engine::Current().NoteHookListsStale();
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
    onEnableCalled_ = false;
    try {
      OnDisable();
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
  }
}

}  // namespace zembra::engine
