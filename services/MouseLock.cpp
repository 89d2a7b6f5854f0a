#include "services/MouseLock.h"

#include "engine/input/Cursor.h"

void MouseLock::OnApplicationFocus(bool hasFocus) {
  if (!hasFocus) return;
  engine::Cursor::SetLockState(engine::CursorLockMode::Locked);
  engine::Cursor::SetVisible(false);
}
