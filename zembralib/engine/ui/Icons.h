#pragma once
// Built-in icons drawn by code, for Image::SetIcon. All are white on
// transparent; tint them with the Image's colour.
#include "zembralib/engine/ui/Image.h"

namespace zembra::engine::Icons {

Image::IconPainter SoundOn();
Image::IconPainter SoundOff();
Image::IconPainter VibrationOn();
Image::IconPainter VibrationOff();
Image::IconPainter Leaderboard();
Image::IconPainter Share();
Image::IconPainter Star();
Image::IconPainter Play();
Image::IconPainter Restart();
Image::IconPainter Close();

}  // namespace zembra::engine::Icons
