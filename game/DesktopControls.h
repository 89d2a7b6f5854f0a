#pragma once
// The desktop's keys for the whole application: Escape quits (the window's
// close button does the same through the platform).
#include <functional>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class DesktopControls : public engine::Component {
 public:
  // How the application quits (default: Application::Quit at the end of the frame).
  std::function<void()> quit;

  void Update() override;
};
