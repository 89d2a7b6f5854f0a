#pragma once
// Turns strings into coverage bitmaps with SDL2_ttf and DejaVu Sans Bold.
// Fonts are opened once per pixel size. Needs no window or GL.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct _TTF_Font;

namespace zembra::engine {

struct TextBitmap {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // white, alpha = coverage; rows from the top
};

class TextRasterizer {
 public:
  TextRasterizer();
  ~TextRasterizer();
  TextRasterizer(const TextRasterizer&) = delete;
  TextRasterizer& operator=(const TextRasterizer&) = delete;

  // False (logged once) when SDL_ttf or the font is not available.
  bool available() const { return available_; }
  // The font file used: $<prefix>FONT (BRIMPLE_FONT), else DejaVu Sans Bold from the fonts package.
  static std::string FontPath();

  // Renders text at pixelSize; lines break at '\n' and are aligned within the
  // block (0 left, 1 centre, 2 right). Empty bitmap for empty text or failure.
  TextBitmap Render(const std::string& text, int pixelSize, int alignment);
  // Height of one line at pixelSize.
  int LineHeight(int pixelSize);

 private:
  _TTF_Font* Font(int pixelSize);
  std::map<int, _TTF_Font*> fonts_;
  bool available_ = false;
  bool ownsTtf_ = false;
};

}  // namespace zembra::engine
