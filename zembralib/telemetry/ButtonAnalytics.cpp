/*
 * Ties a click on the object's Button to one analytics call: Start finds the button and
 * subscribes, and the listener passes each click to OnClick.
 */
#include "zembralib/telemetry/ButtonAnalytics.h"

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/telemetry/ZembraAnalytics.h"

namespace zembra {

void ButtonAnalytics::Start() {
  engine::Button* button = gameObject().GetComponent<engine::Button>();
  if (button == nullptr) {
    throw engine::NullReferenceError("ButtonAnalytics on " + gameObject().name + " found no Button on its object");
  }
  btn = button->handle<engine::Button>();
  // The listener outlives neither side: it checks that this component still exists.
  button->AddListener([self = handle<ButtonAnalytics>()] {
    if (ButtonAnalytics* analytics = self.get()) analytics->OnClick();
  });
}

// The name is read at click time, so renaming the object after Start changes what later clicks
// report.
void ButtonAnalytics::OnClick() { ZembraAnalytics::ButtonPressed(gameObject().name); }

}  // namespace zembra
