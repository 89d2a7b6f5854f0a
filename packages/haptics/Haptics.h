#pragma once
// The haptics facility the game calls: a global on/off flag that every request
// checks, and light and heavy impacts. Requests go to the installed backend;
// the default one rumbles an attached game controller through SDL (nothing
// happens without a controller). Main thread only, except the flag, which any
// thread may read or set.
#include <memory>

#include "packages/haptics/HapticsBackend.h"

namespace zembra::haptics {

class Haptics {
 public:
  // On by default.
  static void SetEnabled(bool enabled);
  static bool IsEnabled();

  // A short, weak pulse (after every placement).
  static void LightImpact();
  // A longer, strong pulse.
  static void HeavyImpact();
  static void Play(Impact impact);

  // Replaces the backend (nullptr: back to the default SDL rumble backend).
  static void SetBackend(std::unique_ptr<HapticsBackend> backend);
  // The backend in use (created on first use).
  static HapticsBackend& Backend();
};

}  // namespace zembra::haptics
