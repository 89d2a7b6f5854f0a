#pragma once
// A test double: counts the calls, and holds the completion of Init until
// the test calls CompleteInit (or completes it at once when told to).
#include <functional>
#include <utility>

#include "packages/social/SocialSdk.h"

namespace zembra::social {

class RecordingSocialSdk : public SocialSdk {
 public:
  explicit RecordingSocialSdk(bool initialized = false, bool completeAtOnce = true)
      : initialized_(initialized), completeAtOnce_(completeAtOnce) {}

  bool IsInitialized() const override { return initialized_; }
  void Init(std::function<void()> onInitComplete) override {
    ++initCalls;
    pending_ = std::move(onInitComplete);
    if (completeAtOnce_) CompleteInit();
  }
  void ActivateApp() override { ++activations; }

  void CompleteInit() {
    initialized_ = true;
    if (auto done = std::exchange(pending_, nullptr)) done();
  }

  int initCalls = 0;
  int activations = 0;

 private:
  bool initialized_;
  bool completeAtOnce_;
  std::function<void()> pending_;
};

}  // namespace zembra::social
