#pragma once
// Reports every click of the button on its own object as "ui.button_click"
// with the object's name. On an object without a button its start fails
// (a null-reference error, logged by the engine) and it reports nothing.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/ui/Button.h"

namespace zembra {

class ButtonAnalytics : public engine::Component {
 public:
  // The button on the same object, found at Start.
  engine::Handle<engine::Button> btn;

  void Start() override;
  void OnClick();
};

}  // namespace zembra
