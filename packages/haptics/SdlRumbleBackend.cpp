#include "packages/haptics/SdlRumbleBackend.h"

#include <SDL.h>

#include <string>

#include "zembralib/engine/core/Log.h"

namespace zembra::haptics {

SdlRumbleBackend::~SdlRumbleBackend() {
  if (controller_) SDL_GameControllerClose(controller_);
  if (initialized_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SdlRumbleBackend::EnsureSubsystem() {
  if (triedInit_) return initialized_;
  triedInit_ = true;
  // Only the controller subsystem: haptics need no window and no video.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    engine::Log::Info(std::string("Haptics: game controllers unavailable (") + SDL_GetError() + "); impacts do nothing");
    return false;
  }
  initialized_ = true;
  return true;
}

SDL_GameController* SdlRumbleBackend::FindController() {
  if (controller_ && SDL_GameControllerGetAttached(controller_)) return controller_;
  if (controller_) {
    SDL_GameControllerClose(controller_);
    controller_ = nullptr;
  }
  // Picks up controllers plugged in since the last look (the window's event
  // loop does this too, but haptics may run without one).
  SDL_GameControllerUpdate();
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (!c) continue;
    if (SDL_GameControllerHasRumble(c)) {
      controller_ = c;
      break;
    }
    SDL_GameControllerClose(c);
  }
  return controller_;
}

bool SdlRumbleBackend::HasController() { return EnsureSubsystem() && FindController() != nullptr; }

void SdlRumbleBackend::Play(Impact impact) {
  if (!EnsureSubsystem()) return;
  SDL_GameController* c = FindController();
  if (!c) return;
  const Pulse& p = impact == Impact::Heavy ? kHeavy : kLight;
  SDL_GameControllerRumble(c, p.lowFrequency, p.highFrequency, p.milliseconds);
}

}  // namespace zembra::haptics
