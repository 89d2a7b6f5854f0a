/*
 * Rasterises simple shapes into an RGBA byte buffer. Each drawing method gives Paint a bounding
 * box and a function that returns how much of a pixel the shape covers, and Paint blends the
 * colour into the pixels of that box. Most shapes get coverage from a signed distance to their
 * outline, while polygons count sample points inside. Later calls blend over the result of earlier
 * ones, so call order matters where colours differ or are translucent.
 */
#include "zembralib/engine/ui/ImageCanvas.h"

#include <algorithm>
#include <cmath>

namespace zembra::engine {

namespace {

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Coverage of a pixel by a shape from its signed distance (negative inside).
float FromDistance(float d, float pixel) { return Clamp01(0.5f - d / pixel); }

float RoundedBoxDistance(Vec2 p, Vec2 min, Vec2 max, float r) {
  const Vec2 c = (min + max) * 0.5f;
  const Vec2 half = (max - min) * 0.5f;
  // A corner radius above half the shorter side would turn the box inside out, so it is capped
  // there, which gives a pill shape.
  r = std::min(r, std::min(half.x, half.y));
  // By symmetry one corner stands for all four. Positive parts of q measure the distance outside
  // the inner box; the min term below supplies the negative distance inside it.
  const Vec2 q = glm::abs(p - c) - half + Vec2(r);
  return glm::length(glm::max(q, Vec2(0.0f))) + std::min(std::max(q.x, q.y), 0.0f) - r;
}

float SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // Clamping t keeps the nearest point on the segment, which is what gives lines round caps. A
  // segment of zero length uses its start point, so it draws as a dot.
  const float t = len2 > 0.0f ? Clamp01(glm::dot(p - a, ab) / len2) : 0.0f;
  return glm::length(p - (a + ab * t));
}

// Even-odd test of a point against a closed polygon.
bool InsidePolygon(Vec2 p, const std::vector<Vec2>& pts) {
  bool inside = false;
  for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
    // Counts edges crossed by a ray towards +x. Comparing with > on both ends counts a shared
    // corner once and skips horizontal edges, so the division below never has a zero divisor.
    if ((pts[i].y > p.y) != (pts[j].y > p.y) &&
        p.x < (pts[j].x - pts[i].x) * (p.y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
      inside = !inside;
  }
  return inside;
}

}  // namespace

// Sizes below 1 become 1, so the divisions by width and height in Paint stay valid. The buffer
// starts fully transparent.
ImageCanvas::ImageCanvas(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)),
      pixels_(static_cast<std::size_t>(width_) * height_ * 4, 0) {}

void ImageCanvas::Clear(Color color) {
  for (std::size_t i = 0; i < pixels_.size(); i += 4) {
    for (int c = 0; c < 4; ++c) pixels_[i + c] = static_cast<std::uint8_t>(std::lround(Clamp01(color[c]) * 255.0f));
  }
}

Color ImageCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color(0.0f);
  const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 4;
  return Color(pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]) / 255.0f;
}

template <class Coverage>
void ImageCanvas::Paint(Vec2 lo, Vec2 hi, Color color, Coverage&& coverage) {
  // One pixel in picture units, taken from the shorter side. On a canvas that is not square, edges
  // along the longer side are therefore softened over more than one pixel.
  const float pixel = 1.0f / static_cast<float>(std::min(width_, height_));
  // The extra pixel on each side leaves room for the soft edge, and clamping to the picture lets
  // shapes hang over its border.
  const int x0 = std::max(0, static_cast<int>(std::floor(lo.x * width_)) - 1);
  const int x1 = std::min(width_ - 1, static_cast<int>(std::ceil(hi.x * width_)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(lo.y * height_)) - 1);
  const int y1 = std::min(height_ - 1, static_cast<int>(std::ceil(hi.y * height_)) + 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const Vec2 p{(x + 0.5f) / width_, (y + 0.5f) / height_};
      const float a = Clamp01(coverage(p, pixel)) * Clamp01(color.a);
      if (a <= 0.0f) continue;
      // "Over" blending in straight (not premultiplied) alpha.
      const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 4;
      const float dstA = pixels_[i + 3] / 255.0f;
      const float outA = a + dstA * (1.0f - a);
      for (int c = 0; c < 3; ++c) {
        const float dst = pixels_[i + c] / 255.0f;
        // Dividing by outA keeps the colour independent of coverage: white at a = 0.5 over a
        // transparent pixel gives (1 * 0.5 + 0) / 0.5 = 1, so it stays white with alpha 128.
        const float out = outA > 0.0f ? (Clamp01(color[c]) * a + dst * dstA * (1.0f - a)) / outA : 0.0f;
        pixels_[i + c] = static_cast<std::uint8_t>(std::lround(Clamp01(out) * 255.0f));
      }
      pixels_[i + 3] = static_cast<std::uint8_t>(std::lround(Clamp01(outA) * 255.0f));
    }
  }
}

void ImageCanvas::FillRect(Vec2 min, Vec2 max, Color color, float r) {
  Paint(min, max, color, [&](Vec2 p, float px) { return FromDistance(RoundedBoxDistance(p, min, max, r), px); });
}

void ImageCanvas::StrokeRect(Vec2 min, Vec2 max, float w, Color color, float r) {
  // The absolute distance makes the stroke straddle the outline, w / 2 to each side, so padding
  // the box by w is enough.
  Paint(min - Vec2(w), max + Vec2(w), color, [&](Vec2 p, float px) {
    return FromDistance(std::abs(RoundedBoxDistance(p, min, max, r)) - w * 0.5f, px);
  });
}

void ImageCanvas::FillCircle(Vec2 c, float radius, Color color) {
  Paint(c - Vec2(radius), c + Vec2(radius), color,
        [&](Vec2 p, float px) { return FromDistance(glm::length(p - c) - radius, px); });
}

void ImageCanvas::StrokeCircle(Vec2 c, float radius, float w, Color color) {
  const Vec2 r(radius + w);
  Paint(c - r, c + r, color,
        [&](Vec2 p, float px) { return FromDistance(std::abs(glm::length(p - c) - radius) - w * 0.5f, px); });
}

void ImageCanvas::StrokeArc(Vec2 c, float radius, float a0, float a1, float w, Color color) {
  const float from = glm::radians(a0), to = glm::radians(a1);
  // The double fmod brings the sweep into one positive turn whatever the signs: -45 to 45 gives 90
  // degrees, and 300 to 30 also gives 90.
  const float span = std::fmod(std::fmod(to - from, 6.2831853f) + 6.2831853f, 6.2831853f);
  const Vec2 e0 = c + radius * Vec2(std::cos(from), std::sin(from));
  const Vec2 e1 = c + radius * Vec2(std::cos(to), std::sin(to));
  const Vec2 r(radius + w);
  Paint(c - r, c + r, color, [&](Vec2 p, float px) {
    const Vec2 d = p - c;
    float angle = std::atan2(d.y, d.x) - from;
    // Measured from the start angle and wrapped the same way as span, so one comparison decides
    // whether the pixel lies within the sweep.
    angle = std::fmod(std::fmod(angle, 6.2831853f) + 6.2831853f, 6.2831853f);
    float dist;
    if (angle <= span) {
      dist = std::abs(glm::length(d) - radius);
    } else {
      dist = std::min(glm::length(p - e0), glm::length(p - e1));  // round ends
    }
    return FromDistance(dist - w * 0.5f, px);
  });
}

void ImageCanvas::Line(Vec2 a, Vec2 b, float w, Color color) {
  Paint(glm::min(a, b) - Vec2(w), glm::max(a, b) + Vec2(w), color,
        [&](Vec2 p, float px) { return FromDistance(SegmentDistance(p, a, b) - w * 0.5f, px); });
}

void ImageCanvas::FillTriangle(Vec2 a, Vec2 b, Vec2 c, Color color) { FillPolygon({a, b, c}, color); }

void ImageCanvas::FillPolygon(const std::vector<Vec2>& pts, Color color) {
  if (pts.size() < 3) return;
  Vec2 lo = pts[0], hi = pts[0];
  for (const Vec2& p : pts) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // 4 x 4 samples per pixel smooth the edges.
  Paint(lo, hi, color, [&](Vec2 p, float) {
    const Vec2 step{1.0f / (4.0f * width_), 1.0f / (4.0f * height_)};
    // Centres the 4 x 4 grid on the pixel, with samples at -1.5, -0.5, 0.5 and 1.5 quarter-pixels.
    // With 8 of 16 inside, coverage is 0.5.
    const Vec2 origin = p - step * 1.5f;
    int hits = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) hits += InsidePolygon(origin + step * Vec2(i, j), pts) ? 1 : 0;
    return hits / 16.0f;
  });
}

}  // namespace zembra::engine
