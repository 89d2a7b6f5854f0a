#pragma once
// The game's six sounds, made by the engine's synthesiser at start-up (no
// audio files ship with the game). Each sound is a mono buffer at
// Synth::kSampleRate; the sound player plays them with the pitch rules of
// its entries, so "perfect_place" is a clean pitched note that the scale
// steps move audibly, and the others are short, soft effects.
#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/audio/Synth.h"
#include "zembralib/engine/EngineAlias.h"

class GameSounds {
 public:
  // "perfect_place", "brick_drop", "play_fail", "app_start", "play_start", "ui_menu_click".
  static const std::vector<std::string>& Names();
  // The samples of a named sound; `variant` picks one of a sound's versions
  // (brick_drop has two, chosen at random per play). Unknown names give an
  // empty buffer.
  static engine::Synth::Buffer Render(const std::string& name, int variant = 0);
  static int VariantCount(const std::string& name);
  static std::shared_ptr<engine::AudioClip> Clip(const std::string& name, int variant = 0);
};
