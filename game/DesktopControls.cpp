/*
 * On the frame Escape goes down, calls the quit callback, or Application::Quit without one.
 */
#include "game/DesktopControls.h"

#include "engine/core/Application.h"
#include "engine/input/Input.h"

void DesktopControls::Update() {
  if (!engine::Input::GetKeyDown(engine::Key::Escape)) return;
  if (quit) {
    quit();
  } else {
    engine::Application::Quit();
  }
}
