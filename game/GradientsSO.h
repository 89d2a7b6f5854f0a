#pragma once
// The list of colour gradients a round chooses from. The list is asset data:
// `assets/gradients.json`, an object {"gradients": [ ... ]} whose entries are
//   {"name": "Dusk",
//    "colorKeys": [{"time": 0.0, "color": "#1d2b53"}, ...],
//    "alphaKeys": [{"time": 0.0, "alpha": 1.0}, ...]}        (alphaKeys optional)
// Colours are "#rrggbb" strings or [r, g, b] arrays of numbers in 0..1.
#include <string>
#include <vector>

#include "zembralib/engine/render/ColorGradient.h"
#include "zembralib/engine/EngineAlias.h"

class GradientsSO {
 public:
  std::vector<engine::ColorGradient> Items;
  std::vector<std::string> Names;  // one per item, for logs and tools

  // Parses the document; throws engine::InvalidDataError naming what is wrong
  // (an empty list, a key without a time, a colour that is not a colour...).
  static GradientsSO FromJson(const std::string& text);
  // Loads `assets/<asset>`. A missing or broken asset is logged as an error
  // and gives one built-in gradient, so a round always has a gradient.
  static GradientsSO LoadAsset(const std::string& asset = "gradients.json");
  // The single gradient used when the asset cannot be read.
  static GradientsSO Fallback();
};
