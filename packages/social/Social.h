#pragma once
// The installed social-network SDK. The desktop one has no network to talk
// to: it is ready at once and writes its calls to the log at debug level.
// Main thread only.
#include <memory>

#include "packages/social/SocialSdk.h"

namespace zembra::social {

class DesktopSocialSdk : public SocialSdk {
 public:
  bool IsInitialized() const override { return initialized_; }
  void Init(std::function<void()> onInitComplete) override;
  void ActivateApp() override;

 private:
  bool initialized_ = false;
};

class Social {
 public:
  // The SDK in use (the desktop one unless replaced).
  static SocialSdk& Sdk();
  // Replaces the SDK (nullptr: back to a fresh desktop SDK).
  static void SetSdk(std::unique_ptr<SocialSdk> sdk);
};

}  // namespace zembra::social
