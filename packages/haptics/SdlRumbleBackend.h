#pragma once
// Haptics on a desktop: rumbles the first attached game controller through
// SDL. It needs no window: the SDL game-controller subsystem is started on
// the first request, and when SDL cannot start it or no controller is
// attached, impacts do nothing. Controllers plugged in later are found at the
// next request.
#include <cstdint>

#include "packages/haptics/HapticsBackend.h"

struct _SDL_GameController;

namespace zembra::haptics {

class SdlRumbleBackend : public HapticsBackend {
 public:
  // Motor strengths (0..0xFFFF) and durations of the two impacts.
  struct Pulse {
    std::uint16_t lowFrequency;
    std::uint16_t highFrequency;
    std::uint32_t milliseconds;
  };
  static constexpr Pulse kLight{0x1800, 0x5000, 35};
  static constexpr Pulse kHeavy{0xC000, 0xFFFF, 140};

  SdlRumbleBackend() = default;
  ~SdlRumbleBackend() override;
  SdlRumbleBackend(const SdlRumbleBackend&) = delete;
  SdlRumbleBackend& operator=(const SdlRumbleBackend&) = delete;

  void Play(Impact impact) override;

  // Whether a controller is attached now (starts SDL's subsystem if needed).
  bool HasController();

 private:
  bool EnsureSubsystem();
  _SDL_GameController* FindController();

  bool triedInit_ = false;
  bool initialized_ = false;
  _SDL_GameController* controller_ = nullptr;
};

}  // namespace zembra::haptics
