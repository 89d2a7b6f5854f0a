#pragma once
// A small RGBA picture drawn by code, for UI icons. Coordinates are in units
// of the picture: (0, 0) bottom-left, (1, 1) top-right, so an icon looks the
// same at any resolution. Shapes are antialiased and blended over what is
// already there. Draw icons in white (or shades) and tint them with the
// Image's colour.
#include <cstdint>
#include <vector>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class ImageCanvas {
 public:
  ImageCanvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Premultiplied-free RGBA, 8 bits per channel, rows from the bottom up.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  void Clear(Color color = {0, 0, 0, 0});
  void FillRect(Vec2 min, Vec2 max, Color color, float cornerRadius = 0.0f);
  void StrokeRect(Vec2 min, Vec2 max, float width, Color color, float cornerRadius = 0.0f);
  void FillCircle(Vec2 center, float radius, Color color);
  void StrokeCircle(Vec2 center, float radius, float width, Color color);
  // Part of a circle outline from angle a0 to a1 (degrees, counter-clockwise from +x).
  void StrokeArc(Vec2 center, float radius, float a0, float a1, float width, Color color);
  void FillTriangle(Vec2 a, Vec2 b, Vec2 c, Color color);
  void FillPolygon(const std::vector<Vec2>& points, Color color);  // convex or not (even-odd)
  void Line(Vec2 a, Vec2 b, float width, Color color);  // round caps

  Color Pixel(int x, int y) const;

 private:
  // Blends color with coverage(p) over the pixels of the box [lo, hi].
  template <class Coverage>
  void Paint(Vec2 lo, Vec2 hi, Color color, Coverage&& coverage);
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace zembra::engine
