#pragma once
// The mouse cursor's lock and visibility. The state is kept here; the
// platform that owns a window applies it (SDL: relative mouse mode and the
// cursor's visibility). Headless, it is only kept.
#include <functional>

namespace zembra::engine {

enum class CursorLockMode { None, Locked };

class Cursor {
 public:
  static CursorLockMode lockState();
  static void SetLockState(CursorLockMode mode);
  static bool visible();
  static void SetVisible(bool visible);

  // Installed by a windowed platform: called with the new state on every change.
  using Applier = std::function<void(CursorLockMode lockState, bool visible)>;
  static void SetApplier(Applier applier);
};

}  // namespace zembra::engine
