/*
 * Keeps one social SDK for the whole program and creates the desktop one on first use if none is
 * set.
 */
#include "packages/social/Social.h"

#include "zembralib/engine/core/Log.h"

namespace zembra::social {

namespace {

std::unique_ptr<SocialSdk>& Slot() {
  static std::unique_ptr<SocialSdk> sdk;
  return sdk;
}

}  // namespace

void DesktopSocialSdk::Init(std::function<void()> onInitComplete) {
  engine::Log::Debug("social: initialised (desktop: no social network)");
  initialized_ = true;
  // Runs inside Init itself, after the flag is set.
  if (onInitComplete) onInitComplete();
}

void DesktopSocialSdk::ActivateApp() { engine::Log::Debug("social: application activated"); }

SocialSdk& Social::Sdk() {
  if (!Slot()) Slot() = std::make_unique<DesktopSocialSdk>();
  return *Slot();
}

// Destroys the previous SDK, so references from Sdk() end here; after nullptr the next Sdk()
// creates a desktop one.
void Social::SetSdk(std::unique_ptr<SocialSdk> sdk) { Slot() = std::move(sdk); }

}  // namespace zembra::social
