/*
 * Builds small interface trees in code: each Make function creates game objects, adds their
 * components, fills in the fields and returns the part that callers go on using. MakeOverlay comes
 * first, because the transform of the backdrop it returns can serve as the parent for panels,
 * labels and buttons. No state is kept here between calls.
 */
#include "packages/mobile_services/OverlayWidgets.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"

namespace zembra::mobile_services::widgets {

using engine::Color;
using engine::GameObject;
using engine::Vec2;

// The backdrop is a child of the root that holds the canvas, so a caller reaches the root through
// transform().parent(), as RatingDialog::Open does.
engine::Image& MakeOverlay(const std::string& name) {
  GameObject& root = GameObject::Create(name);
  auto& canvas = root.AddComponent<engine::Canvas>();
  canvas.sortingOrder = kOverlaySortingOrder;
  GameObject& backdropObject = GameObject::Create("Backdrop", &root.transform());
  auto& backdrop = backdropObject.AddComponent<engine::Image>();
  // Far larger than any window's canvas: the backdrop covers it all.
  backdrop.size = Vec2{20000.0f, 20000.0f};
  backdrop.color = Color{0.02f, 0.02f, 0.06f, 0.72f};
  return backdrop;
}

engine::Image& MakePanel(engine::Transform& parent, const std::string& name, Vec2 offset, Vec2 size, Color color) {
  auto& panel = GameObject::Create(name, &parent).AddComponent<engine::Image>();
  panel.offset = offset;
  panel.size = size;
  panel.color = color;
  panel.shape = engine::Image::Shape::RoundedRect;
  panel.cornerRadius = 22.0f;
  // A panel is no click target, so the backdrop behind it still takes the click.
  panel.raycastTarget = false;
  return panel;
}

engine::Text& MakeLabel(engine::Transform& parent, const std::string& name, const std::string& text, Vec2 offset,
                        Vec2 size, float fontSize, Color color) {
  auto& label = GameObject::Create(name, &parent).AddComponent<engine::Text>();
  label.text = text;
  label.offset = offset;
  label.size = size;
  label.fontSize = fontSize;
  label.color = color;
  return label;
}

// Greedy wrapping: with a limit of 30, "Enjoying Brimple? A rating" has 26 characters, and "
// helps" would make it 32, so "helps" starts the next line. Lengths are counted in bytes.
std::string WrapText(const std::string& text, std::size_t lineChars) {
  std::string wrapped, line;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the joining space. Testing for an empty line first keeps an overlong word from
    // leaving a blank line before it.
    if (!line.empty() && line.size() + 1 + word.size() > lineChars) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the space; after the last word this passes size() and ends the loop.
    start = end + 1;
  }
  return wrapped + line;
}

engine::Button& MakeButton(engine::Transform& parent, const std::string& name, const std::string& caption,
                           Vec2 offset, Vec2 size, Color color, std::function<void()> onClick) {
  GameObject& object = GameObject::Create(name, &parent);
  auto& image = object.AddComponent<engine::Image>();
  image.offset = offset;
  image.size = size;
  image.color = color;
  image.shape = engine::Image::Shape::RoundedRect;
  image.cornerRadius = 18.0f;
  auto& button = object.AddComponent<engine::Button>();
  button.AddListener(std::move(onClick));
  auto& label = GameObject::Create(name + "Caption", &object.transform()).AddComponent<engine::Text>();
  label.text = caption;
  label.size = size;
  // The caption scales with the button: a height of 64 gives a font size of 26.88.
  label.fontSize = size.y * 0.42f;
  label.color = Color{1.0f, 1.0f, 1.0f, 1.0f};
  return button;
}

}  // namespace zembra::mobile_services::widgets
