/*
 * Decodes an image file into packed 8-bit RGB and lets tests read single pixels by screen position
 * as colours from 0 to 1.
 */
#pragma once
// Reading screenshots back in tests.
#include <stb_image.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/EngineAlias.h"

namespace rendertest {

struct Png {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Pixel with y up from the bottom, as the engine's screen coordinates.
  engine::Vec3 At(engine::Vec2 screen) const {
    const int x = std::clamp(static_cast<int>(screen.x), 0, width - 1);
    // Image rows run from the top, so y is flipped: in a 960-high picture y = 4 reads row 955, and
    // y = 960 gives -1, clamped to row 0.
    const int y = std::clamp(height - 1 - static_cast<int>(screen.y), 0, height - 1);
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return engine::Vec3(p[0], p[1], p[2]) / 255.0f;
  }
};

inline Png LoadPng(const std::filesystem::path& path) {
  Png png;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &png.width, &png.height, &channels, 3);
  // A file that cannot be decoded yields no pixels, and At must not be called on such a result.
  if (!data) return png;
  png.rgb.assign(data, data + static_cast<std::size_t>(png.width) * png.height * 3);
  stbi_image_free(data);
  return png;
}

inline float Luma(engine::Vec3 c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

}  // namespace rendertest
