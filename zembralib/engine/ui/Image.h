#pragma once
// A solid rectangle (optionally with rounded corners or as a circle), or an
// icon drawn by code (see ImageCanvas, Icons), tinted by `color`.
// The icon is drawn once into a texture at the element's on-screen size and
// redrawn when SetIcon is called again or the size changes.
#include <cstdint>
#include <functional>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/ui/ImageCanvas.h"
#include "zembralib/engine/ui/UIElement.h"

namespace zembra::engine {

class Image : public UIElement {
 public:
  enum class Shape { Rect, RoundedRect, Circle };

  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  Shape shape = Shape::Rect;
  float cornerRadius = 16.0f;  // reference pixels, for RoundedRect

  using IconPainter = std::function<void(ImageCanvas&)>;
  // With an icon, the image shows the icon instead of the solid shape.
  void SetIcon(IconPainter painter);
  const IconPainter& icon() const { return icon_; }
  bool hasIcon() const { return static_cast<bool>(icon_); }
  // Changed by every SetIcon (unique across images), so a renderer knows to redraw its texture.
  std::uint64_t iconVersion() const { return iconVersion_; }

  float GetAlpha() const { return color.a; }
  void SetAlpha(float alpha) { color.a = alpha; }

 private:
  IconPainter icon_;
  std::uint64_t iconVersion_ = 0;
};

}  // namespace zembra::engine
