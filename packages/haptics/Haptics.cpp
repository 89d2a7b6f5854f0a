/*
 * Passes impact requests through an atomic on/off check to one process-wide backend, built when
 * first needed unless SetBackend installed one. A disabled request returns before that point, so
 * it never creates the default backend.
 */
#include "packages/haptics/Haptics.h"

#include <atomic>

#include "zembralib/engine/core/Application.h"
#include "packages/haptics/SdlRumbleBackend.h"

namespace zembra::haptics {

namespace {

std::atomic<bool> g_enabled{true};

std::unique_ptr<HapticsBackend>& Installed() {
  static std::unique_ptr<HapticsBackend> backend;
  return backend;
}

// Headless runs have nothing to vibrate and must not start SDL.
std::unique_ptr<HapticsBackend> MakeDefault() {
  if (engine::Application::isHeadless()) return std::make_unique<NullHapticsBackend>();
  return std::make_unique<SdlRumbleBackend>();
}

}  // namespace

void Haptics::SetEnabled(bool enabled) { g_enabled.store(enabled); }
bool Haptics::IsEnabled() { return g_enabled.load(); }

void Haptics::LightImpact() { Play(Impact::Light); }
void Haptics::HeavyImpact() { Play(Impact::Heavy); }

void Haptics::Play(Impact impact) {
  if (!IsEnabled()) return;
  Backend().Play(impact);
}

// The previous backend is destroyed here, so a reference taken earlier from Backend() must not be
// used afterwards.
void Haptics::SetBackend(std::unique_ptr<HapticsBackend> backend) { Installed() = std::move(backend); }

HapticsBackend& Haptics::Backend() {
  auto& backend = Installed();
  if (!backend) backend = MakeDefault();
  return *backend;
}

}  // namespace zembra::haptics
