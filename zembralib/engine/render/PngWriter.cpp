/*
 * Turns RGBA pixels into PNG bytes in memory, then puts them on disk. WritePngFile calls EncodePng
 * first, so an image that can't be encoded never touches the disk, and an empty result is the
 * failure signal between the two.
 */
#include "zembralib/engine/render/PngWriter.h"

#include <fstream>
#include <system_error>

// The implementation of stb's PNG writer lives here, private to this file.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zembra::engine {

std::vector<unsigned char> EncodePng(const std::vector<unsigned char>& rgba, int width, int height, bool bottomUp) {
  // Widened to size_t before multiplying, so large dimensions don't overflow int. A buffer longer
  // than needed is accepted and its tail ignored.
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) return {};
  // Opaque copy, rows from the top: blended pixels may have left alpha below 1.
  std::vector<unsigned char> image(static_cast<std::size_t>(width) * height * 4);
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // With height 3 and bottomUp, output row 0 reads source row 2.
    const unsigned char* src = rgba.data() + (bottomUp ? height - 1 - y : y) * row;
    unsigned char* dst = image.data() + y * row;
    for (std::size_t i = 0; i < row; i += 4) {
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
      dst[i + 2] = src[i + 2];
      dst[i + 3] = 255;
    }
  }
  std::vector<unsigned char> png;
  // The encoder hands its output to the callback, which appends it to png through the context
  // pointer.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(context);
        const auto* bytes = static_cast<const unsigned char*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, width, height, 4, image.data(), static_cast<int>(row));
  return png;
}

bool WritePngFile(const std::filesystem::path& path, const std::vector<unsigned char>& rgba, int width, int height,
                  bool bottomUp, std::string* error) {
  const auto png = EncodePng(rgba, width, height, bottomUp);
  if (png.empty()) {
    if (error) *error = "cannot encode a " + std::to_string(width) + "x" + std::to_string(height) + " image";
    return false;
  }
  // Appending to the full path keeps the temporary in the target's folder, so the rename stays
  // within one file system.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    // Checked after close, which flushes the buffer; a failed open, write or flush all show up in
    // this one test.
    if (!out) {
      if (error) *error = "cannot write " + path.string();
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // The message is built before the cleanup below, which overwrites ec.
    if (error) *error = "cannot write " + path.string() + ": " + ec.message();
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace zembra::engine
