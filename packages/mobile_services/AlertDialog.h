#pragma once
// The alert drawn inside the game, for a window where the desktop's own
// message box cannot be shown (no message box system, or no fonts for it):
// a title, the message and one OK button. OK, Escape or Return closes it;
// clicks beside it do nothing, and while it is open the game takes no tap.
#include <string>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"

namespace zembra::engine {
class Button;
}

namespace zembra::mobile_services {

class AlertDialog : public engine::Component {
 public:
  static constexpr const char* kDismissText = "OK";

  // Opens over the game (an open alert is closed first).
  static AlertDialog& Open(const std::string& title, const std::string& message);
  // The open alert, or nullptr.
  static AlertDialog* Current();

  // Closes the alert (at the end of the frame).
  void Close();
  engine::Button* dismissButton() const { return button_.get(); }

  // Before the game's components, so Escape and Space reach the alert first.
  int ExecutionOrder() const override { return -100; }
  void Update() override;
  void OnDestroy() override;

  std::string title;
  std::string message;

 private:
  engine::Handle<engine::Button> button_;
  static inline engine::Handle<AlertDialog> current_;
};

}  // namespace zembra::mobile_services
