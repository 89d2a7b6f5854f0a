/*
 * Renders UTF-8 strings to white bitmaps whose alpha holds the glyph coverage. The constructor
 * decides whether text can be drawn at all; after that Render and LineHeight fetch a font through
 * a cache keyed by pixel size. When the library or font fails, callers get an empty bitmap or a
 * fallback height instead of an error.
 */
#include "zembralib/engine/ui/TextRasterizer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

namespace {
constexpr int kMaxOpenFonts = 24;
constexpr int kMaxPixelSize = 512;
}  // namespace

std::string TextRasterizer::FontPath() {
  if (const char* env = engine::Application::EnvironmentValue("FONT"); env && *env) return env;
  return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
}

TextRasterizer::TextRasterizer() {
  if (!TTF_WasInit()) {
    if (TTF_Init() != 0) {
      Log::Error(std::string("Text: SDL_ttf does not start: ") + TTF_GetError());
      return;
    }
    // Remembered so that the destructor shuts SDL_ttf down only if this object started it.
    ownsTtf_ = true;
  }
  std::error_code ec;
  // The error_code overload reports a failed lookup as not found instead of throwing.
  if (!std::filesystem::exists(FontPath(), ec)) {
    Log::Error("Text: font " + FontPath() + " not found (install fonts-dejavu-core); labels will not show");
    return;
  }
  available_ = true;
}

TextRasterizer::~TextRasterizer() {
  // Fonts must be closed while SDL_ttf is still running, so this comes before TTF_Quit.
  for (auto& [size, font] : fonts_) TTF_CloseFont(font);
  fonts_.clear();
  if (ownsTtf_) TTF_Quit();
}

_TTF_Font* TextRasterizer::Font(int pixelSize) {
  // Clamped before the lookup, so requests for 600 and 512 share one cache entry.
  pixelSize = std::clamp(pixelSize, 1, kMaxPixelSize);
  if (auto it = fonts_.find(pixelSize); it != fonts_.end()) return it->second;
  if (static_cast<int>(fonts_.size()) >= kMaxOpenFonts) {
    // Sizes come and go with tweens and window sizes; keep the set bounded.
    for (auto& [size, font] : fonts_) TTF_CloseFont(font);
    // Every font pointer handed out earlier is now dangling, so callers must fetch the font anew
    // for each use and not keep it.
    fonts_.clear();
  }
  TTF_Font* font = TTF_OpenFont(FontPath().c_str(), pixelSize);
  if (!font) {
    Log::Error("Text: cannot open " + FontPath() + ": " + TTF_GetError());
    // A single failed open turns text off for the lifetime of this object, which also keeps the
    // error from being logged for every label.
    available_ = false;
    return nullptr;
  }
  TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  fonts_[pixelSize] = font;
  return font;
}

int TextRasterizer::LineHeight(int pixelSize) {
  if (!available_) return pixelSize;
  TTF_Font* font = Font(pixelSize);
  return font ? TTF_FontLineSkip(font) : pixelSize;
}

TextBitmap TextRasterizer::Render(const std::string& text, int pixelSize, int alignment) {
  TextBitmap out;
  if (!available_ || text.empty()) return out;
  TTF_Font* font = Font(pixelSize);
  if (!font) return out;
  TTF_SetFontWrappedAlign(font, alignment == 0   ? TTF_WRAPPED_ALIGN_LEFT
                                : alignment == 2 ? TTF_WRAPPED_ALIGN_RIGHT
                                                 : TTF_WRAPPED_ALIGN_CENTER);
  const SDL_Color white{255, 255, 255, 255};
  // Wrap length 0: lines break only at '\n'.
  SDL_Surface* surface = text.find('\n') == std::string::npos
                             ? TTF_RenderUTF8_Blended(font, text.c_str(), white)
                             : TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), white, 0);
  if (!surface) return out;  // e.g. text of only a line break
  // On little-endian machines this format stores bytes in the order R, G, B, A, as the bitmap
  // expects.
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(surface);
  if (!converted) return out;
  out.width = converted->w;
  out.height = converted->h;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  SDL_LockSurface(converted);
  for (int y = 0; y < out.height; ++y) {
    // Copied row by row because the surface's pitch may exceed width * 4, while the output is
    // tightly packed.
    const auto* src = static_cast<const std::uint8_t*>(converted->pixels) + static_cast<std::size_t>(y) * converted->pitch;
    std::copy_n(src, static_cast<std::size_t>(out.width) * 4, out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4);
  }
  SDL_UnlockSurface(converted);
  SDL_FreeSurface(converted);
  // Colour stays white everywhere; only coverage (alpha) matters.
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) out.rgba[i] = out.rgba[i + 1] = out.rgba[i + 2] = 255;
  return out;
}

}  // namespace zembra::engine
