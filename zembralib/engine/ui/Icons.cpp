/*
 * Builds painters that draw small white pictures from canvas primitives, in coordinates from 0 to
 * 1 with y up. Each public function returns a lambda that captures nothing, so drawing happens
 * only when the painter is called with a canvas, and it can be called again for another size. Two
 * helpers draw the body shared by an on and an off variant, so an edit there changes both icons.
 */
#include "zembralib/engine/ui/Icons.h"

#include <cmath>

namespace zembra::engine::Icons {

namespace {

const Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

void Speaker(ImageCanvas& c) {
  c.FillRect({0.16f, 0.38f}, {0.32f, 0.62f}, kWhite, 0.02f);
  // The cone starts at x 0.30, inside the body's right edge at 0.32, so the overlap hides the seam
  // between the two antialiased shapes.
  c.FillPolygon({{0.30f, 0.38f}, {0.52f, 0.20f}, {0.52f, 0.80f}, {0.30f, 0.62f}}, kWhite);
}

void Phone(ImageCanvas& c) {
  c.StrokeRect({0.36f, 0.18f}, {0.64f, 0.82f}, 0.07f, kWhite, 0.06f);
  c.FillCircle({0.5f, 0.27f}, 0.03f, kWhite);
}

}  // namespace

Image::IconPainter SoundOn() {
  return [](ImageCanvas& c) {
    Speaker(c);
    // Both waves are centred on the cone's wide edge at x 0.52. The outer one ends at 0.52 + 0.27
    // + 0.03 = 0.82, inside the picture.
    c.StrokeArc({0.52f, 0.5f}, 0.14f, -45.0f, 45.0f, 0.06f, kWhite);
    c.StrokeArc({0.52f, 0.5f}, 0.27f, -45.0f, 45.0f, 0.06f, kWhite);
  };
}

Image::IconPainter SoundOff() {
  return [](ImageCanvas& c) {
    Speaker(c);
    c.Line({0.62f, 0.38f}, {0.84f, 0.62f}, 0.07f, kWhite);
    c.Line({0.62f, 0.62f}, {0.84f, 0.38f}, 0.07f, kWhite);
  };
}

Image::IconPainter VibrationOn() {
  return [](ImageCanvas& c) {
    Phone(c);
    c.Line({0.24f, 0.36f}, {0.24f, 0.64f}, 0.06f, kWhite);
    c.Line({0.12f, 0.42f}, {0.12f, 0.58f}, 0.06f, kWhite);
    c.Line({0.76f, 0.36f}, {0.76f, 0.64f}, 0.06f, kWhite);
    c.Line({0.88f, 0.42f}, {0.88f, 0.58f}, 0.06f, kWhite);
  };
}

Image::IconPainter VibrationOff() {
  return [](ImageCanvas& c) {
    Phone(c);
    c.Line({0.18f, 0.14f}, {0.82f, 0.86f}, 0.07f, kWhite);
  };
}

Image::IconPainter Leaderboard() {
  return [](ImageCanvas& c) {
    c.FillRect({0.14f, 0.18f}, {0.38f, 0.52f}, kWhite, 0.03f);
    c.FillRect({0.38f, 0.18f}, {0.62f, 0.74f}, kWhite, 0.03f);
    c.FillRect({0.62f, 0.18f}, {0.86f, 0.42f}, kWhite, 0.03f);
  };
}

Image::IconPainter Share() {
  return [](ImageCanvas& c) {
    const Vec2 a{0.28f, 0.5f}, b{0.72f, 0.76f}, d{0.72f, 0.24f};
    c.Line(a, b, 0.06f, kWhite);
    c.Line(a, d, 0.06f, kWhite);
    c.FillCircle(a, 0.11f, kWhite);
    c.FillCircle(b, 0.11f, kWhite);
    c.FillCircle(d, 0.11f, kWhite);
  };
}

Image::IconPainter Star() {
  return [](ImageCanvas& c) {
    std::vector<Vec2> pts;
    for (int i = 0; i < 10; ++i) {
      // Ten corners lie 36 degrees apart, starting at the top and alternating between the outer
      // and inner radius: i = 0 gives (0.5, 0.88), i = 1 about (0.40, 0.62).
      const float angle = glm::radians(90.0f + 36.0f * i);
      const float r = i % 2 == 0 ? 0.40f : 0.17f;
      pts.push_back(Vec2(0.5f, 0.48f) + r * Vec2(std::cos(angle), std::sin(angle)));
    }
    c.FillPolygon(pts, kWhite);
  };
}

Image::IconPainter Play() {
  return [](ImageCanvas& c) { c.FillTriangle({0.30f, 0.18f}, {0.30f, 0.82f}, {0.82f, 0.5f}, kWhite); };
}

Image::IconPainter Restart() {
  return [](ImageCanvas& c) {
    // Sweeps 300 degrees counter-clockwise, leaving the gap between 0 and 60 degrees. The tip
    // below repeats this centre, radius and start angle by hand (cos 60 = 0.5, sin 60 = 0.866), so
    // change them together.
    c.StrokeArc({0.5f, 0.5f}, 0.28f, 60.0f, 360.0f, 0.08f, kWhite);
    // Arrow head at the arc's open end (angle 60 degrees), pointing along the turn.
    const Vec2 tip{0.5f + 0.28f * 0.5f, 0.5f + 0.28f * 0.866f};
    c.FillTriangle(tip + Vec2(0.13f, 0.08f), tip + Vec2(-0.06f, 0.14f), tip + Vec2(0.02f, -0.12f), kWhite);
  };
}

Image::IconPainter Close() {
  return [](ImageCanvas& c) {
    c.Line({0.24f, 0.24f}, {0.76f, 0.76f}, 0.09f, kWhite);
    c.Line({0.24f, 0.76f}, {0.76f, 0.24f}, 0.09f, kWhite);
  };
}

}  // namespace zembra::engine::Icons
