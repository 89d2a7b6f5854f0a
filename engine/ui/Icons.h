#pragma once
// Built-in icons drawn by code, for Image::SetIcon. All are white on
// transparent; tint them with the Image's colour.
#include "engine/ui/Image.h"

namespace engine::Icons {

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

}  // namespace engine::Icons
