/*
 * Keeps the cursor's lock and visibility in file-level state and hands both to the installed
 * applier after each set.
 */
#include "zembralib/engine/input/Cursor.h"

namespace zembra::engine {

namespace {
CursorLockMode g_lock = CursorLockMode::None;
bool g_visible = true;
Cursor::Applier g_applier;

void Apply() {
  if (g_applier) g_applier(g_lock, g_visible);
}
}  // namespace

CursorLockMode Cursor::lockState() { return g_lock; }
void Cursor::SetLockState(CursorLockMode mode) {
  g_lock = mode;
  Apply();
}
bool Cursor::visible() { return g_visible; }
void Cursor::SetVisible(bool visible) {
  g_visible = visible;
  Apply();
}
// The current state isn't sent here; the applier first hears it at the next set.
void Cursor::SetApplier(Applier applier) { g_applier = std::move(applier); }

}  // namespace zembra::engine
