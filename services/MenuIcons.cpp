/*
 * Each function returns a painter that draws its picture when called. Coordinates are fractions of
 * the icon's square with y running upwards, so the shapes scale with the icon.
 */
#include "services/MenuIcons.h"
#include "zembralib/engine/EngineAlias.h"

namespace MenuIcons {

namespace {
const engine::Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};
}

engine::Image::IconPainter NoAds() {
  return [](engine::ImageCanvas& c) {
    c.StrokeRect({0.18f, 0.30f}, {0.82f, 0.70f}, 0.07f, kWhite, 0.08f);
    // "AD" as two strokes' worth of bars inside the frame.
    c.FillRect({0.30f, 0.42f}, {0.46f, 0.58f}, kWhite, 0.03f);
    c.FillRect({0.54f, 0.42f}, {0.70f, 0.58f}, kWhite, 0.03f);
    c.Line({0.16f, 0.16f}, {0.84f, 0.84f}, 0.08f, kWhite);
  };
}

engine::Image::IconPainter Missions() {
  return [](engine::ImageCanvas& c) {
    c.Line({0.30f, 0.14f}, {0.30f, 0.86f}, 0.07f, kWhite);
    // The flag's edge at 0.33 lies just inside the pole, which reaches 0.335, so no gap shows.
    c.FillPolygon({{0.33f, 0.84f}, {0.80f, 0.70f}, {0.33f, 0.54f}}, kWhite);
  };
}

engine::Image::IconPainter Help() {
  return [](engine::ImageCanvas& c) {
    c.StrokeArc({0.5f, 0.64f}, 0.18f, -60.0f, 180.0f, 0.09f, kWhite);
    // Starts about where the arc ends: at -60 degrees that is x 0.59, y 0.484.
    c.Line({0.59f, 0.49f}, {0.5f, 0.40f}, 0.09f, kWhite);
    c.Line({0.5f, 0.40f}, {0.5f, 0.33f}, 0.09f, kWhite);
    c.FillCircle({0.5f, 0.17f}, 0.065f, kWhite);
  };
}

}  // namespace MenuIcons
