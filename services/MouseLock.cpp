/*
 * Locks the cursor, then hides it, on gaining focus; nothing here releases it again.
 */
#include "services/MouseLock.h"

#include "zembralib/engine/input/Cursor.h"
#include "zembralib/engine/EngineAlias.h"

void MouseLock::OnApplicationFocus(bool hasFocus) {
  if (!hasFocus) return;
  engine::Cursor::SetLockState(engine::CursorLockMode::Locked);
  engine::Cursor::SetVisible(false);
}
