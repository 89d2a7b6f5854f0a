#pragma once
// The desktop's rating dialog, over the game: a title, a message and four
// buttons (rate, feedback, later, refuse). The chosen button answers once and
// closes the dialog; Escape answers "later" (Postpone). Clicks beside the
// dialog do nothing, and while it is open the game takes no tap.
#include <string>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "packages/mobile_services/RatingTypes.h"

namespace zembra::engine {
class Button;
}

namespace zembra::mobile_services {

class RatingDialog : public engine::Component {
 public:
  static RatingDialog& Open(const RatingDialogContent& content, RatingCallback answer);
  // The open dialog, or nullptr.
  static RatingDialog* Current();

  // Answers (once) and closes.
  void Answer(UserAction action);
  // The button for an answer (tests click it).
  engine::Button* ButtonFor(UserAction action) const;

  int ExecutionOrder() const override { return -100; }
  void Update() override;
  void OnDestroy() override;

  RatingDialogContent content;

 private:
  RatingCallback answer_;
  bool answered_ = false;
  engine::Handle<engine::Button> buttons_[4];
  static inline engine::Handle<RatingDialog> current_;
};

}  // namespace zembra::mobile_services
