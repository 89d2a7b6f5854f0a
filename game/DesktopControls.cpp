/*
 * Polls Escape on each Update and calls quit, or the engine's own Quit when quit is empty.
 */
#include "game/DesktopControls.h"

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/EngineAlias.h"

void DesktopControls::Update() {
  if (!engine::Input::GetKeyDown(engine::Key::Escape)) return;
  if (quit) {
    quit();
  } else {
    engine::Application::Quit();
  }
}
