/*
 * Builds a modal alert from overlay widgets and keeps a handle to it, so at most one is current.
 * Open closes any earlier alert, then attaches the component to the overlay's root; the OK button
 * and the keys read in Update both end in Close, which destroys that root. OnDestroy then clears
 * the handle.
 */
#include "packages/mobile_services/AlertDialog.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Image.h"
#include "packages/mobile_services/OverlayWidgets.h"

namespace zembra::mobile_services {

using engine::Color;

AlertDialog* AlertDialog::Current() {
  // A closed alert lives on until the end of the frame, so the handle may still find it; the
  // IsDestroyed check makes it count as gone at once.
  AlertDialog* alert = current_.get();
  return alert && !alert->gameObject().IsDestroyed() ? alert : nullptr;
}

AlertDialog& AlertDialog::Open(const std::string& title, const std::string& message) {
  if (AlertDialog* open = Current()) open->Close();

  engine::Image& backdrop = widgets::MakeOverlay("AlertDialog");
  engine::GameObject& root = backdrop.transform().parent()->gameObject();
  auto& alert = root.AddComponent<AlertDialog>();
  alert.title = title;
  alert.message = message;
  current_ = alert.handle<AlertDialog>();

  engine::Transform& at = backdrop.transform();
  const float width = 460.0f, height = 300.0f;
  widgets::MakePanel(at, "Panel", {0.0f, 0.0f}, {width, height}, Color{0.10f, 0.11f, 0.20f, 0.97f});
  widgets::MakeLabel(at, "Title", title, {0.0f, 96.0f}, {width - 40.0f, 56.0f}, 36.0f, Color{1, 1, 1, 0.95f});
  widgets::MakeLabel(at, "Message", widgets::WrapText(message, 30), {0.0f, 18.0f}, {width - 40.0f, 100.0f}, 25.0f,
                     Color{1, 1, 1, 0.8f});
  AlertDialog* self = &alert;
  alert.button_ = widgets::MakeButton(at, "OkButton", kDismissText, {0.0f, -86.0f}, {240.0f, 64.0f},
                                      Color{0.26f, 0.45f, 0.80f, 1.0f}, [self] { self->Close(); })
                      .handle<engine::Button>();
  return alert;
}

void AlertDialog::Close() {
  if (!gameObject().IsDestroyed()) engine::Destroy(gameObject());
}

void AlertDialog::Update() {
  // The keys are taken even as the alert closes, so the game neither quits
  // (Escape) nor starts a round (Space) under it.
  const bool escape = engine::Input::UseKeyDown(engine::Key::Escape);
  const bool enter = engine::Input::UseKeyDown(engine::Key::Return);
  engine::Input::UseKeyDown(engine::Key::Space);
  if (escape || enter) Close();
}

void AlertDialog::OnDestroy() {
  // After a replacement, the old alert is destroyed when current_ already names the new one; the
  // comparison keeps that handle intact.
  if (current_.get() == this) current_.reset();
}

}  // namespace zembra::mobile_services
