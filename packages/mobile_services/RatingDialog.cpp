/*
 * Builds the dialog from overlay widgets and makes sure its question is settled at most once. Open
 * creates the objects and records the dialog in current_, which Current reads back. Buttons,
 * Escape and a newer dialog all go through Answer, which destroys the objects and then runs the
 * callback. OnDestroy clears current_ and does not call the callback.
 */
#include "packages/mobile_services/RatingDialog.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "packages/mobile_services/OverlayWidgets.h"

namespace zembra::mobile_services {

using engine::Color;
using engine::Vec2;

// The handle alone is not enough: a dialog whose object is already marked destroyed must not count
// as open.
RatingDialog* RatingDialog::Current() {
  RatingDialog* dialog = current_.get();
  return dialog && !dialog->gameObject().IsDestroyed() ? dialog : nullptr;
}

RatingDialog& RatingDialog::Open(const RatingDialogContent& content, RatingCallback answer) {
  // One question at a time: an open dialog counts as put off.
  if (RatingDialog* open = Current()) open->Answer(UserAction::Postpone);

  engine::Image& backdrop = widgets::MakeOverlay("RatingDialog");
  engine::GameObject& root = backdrop.transform().parent()->gameObject();
  auto& dialog = root.AddComponent<RatingDialog>();
  dialog.content = content;
  dialog.answer_ = std::move(answer);
  current_ = dialog.handle<RatingDialog>();

  engine::Transform& at = backdrop.transform();
  const float width = 460.0f, height = 560.0f;
  widgets::MakePanel(at, "Panel", {0.0f, 0.0f}, {width, height}, Color{0.10f, 0.11f, 0.20f, 0.97f});
  widgets::MakeLabel(at, "Title", content.title, {0.0f, 218.0f}, {width, 60.0f}, 40.0f, Color{1, 1, 1, 0.95f});
  // The message wraps at the last space before about 30 characters a line.
  const std::string message = widgets::WrapText(content.message, 30);
  widgets::MakeLabel(at, "Message", message, {0.0f, 136.0f}, {width - 40.0f, 110.0f}, 25.0f, Color{1, 1, 1, 0.8f});

  struct Choice {
    UserAction action;
    const std::string* text;
    Color color;
  };
  // These entries point into dialog.content, the dialog's own copy, so that copy has to be filled
  // in first.
  const Choice choices[] = {
      {UserAction::Rate, &dialog.content.rateButtonText, Color{0.95f, 0.62f, 0.12f, 1.0f}},
      {UserAction::Feedback, &dialog.content.feedbackButtonText, Color{0.26f, 0.45f, 0.80f, 1.0f}},
      {UserAction::Postpone, &dialog.content.postponeButtonText, Color{0.32f, 0.34f, 0.44f, 1.0f}},
      {UserAction::Refuse, &dialog.content.refuseButtonText, Color{0.32f, 0.34f, 0.44f, 1.0f}},
  };
  // Buttons are centred at 34, -46, -126 and -206. At 64 high and 80 apart they leave gaps of 16,
  // and the last ends at -238, inside the panel's lower edge at -280.
  float y = 34.0f;
  for (const Choice& c : choices) {
    RatingDialog* self = &dialog;
    const UserAction action = c.action;
    engine::Button& button = widgets::MakeButton(at, std::string(UserActionName(action)) + "Button", *c.text,
                                                 {0.0f, y}, {340.0f, 64.0f}, c.color,
                                                 [self, action] { self->Answer(action); });
    // Indexed by the enum's value, Refuse 0 to Rate 3, so buttons_ must grow if UserAction does.
    dialog.buttons_[static_cast<int>(action)] = button.handle<engine::Button>();
    y -= 80.0f;
  }
  return dialog;
}

void RatingDialog::Answer(UserAction action) {
  if (answered_) return;
  // Set before anything else, so a second click or a call from inside the callback returns at
  // once.
  answered_ = true;
  if (!gameObject().IsDestroyed()) engine::Destroy(gameObject());
  RatingCallback answer = std::move(answer_);
  if (answer) {
    try {
      // Runs last, so the callback may open another dialog. A std::exception it throws is logged
      // and goes no further.
      answer(action);
    } catch (const std::exception& e) {
      engine::Log::Exception(e);
    }
  }
}

engine::Button* RatingDialog::ButtonFor(UserAction action) const { return buttons_[static_cast<int>(action)].get(); }

void RatingDialog::Update() {
  const bool escape = engine::Input::UseKeyDown(engine::Key::Escape);
  // Space gives no answer; the key press is taken here so that the game gets no tap from it.
  engine::Input::UseKeyDown(engine::Key::Space);
  if (escape) Answer(UserAction::Postpone);
}

void RatingDialog::OnDestroy() {
  // A dialog that goes with its scene is left unanswered.
  if (current_.get() == this) current_.reset();
}

}  // namespace zembra::mobile_services
