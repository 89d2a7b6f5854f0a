#pragma once
// Icons of the home screen's menu actions that the engine's set lacks, drawn
// by code in white (tinted by the Image).
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/EngineAlias.h"

namespace MenuIcons {

engine::Image::IconPainter NoAds();     // a crossed-out billboard
engine::Image::IconPainter Missions();  // a flag
engine::Image::IconPainter Help();      // a question mark

}  // namespace MenuIcons
