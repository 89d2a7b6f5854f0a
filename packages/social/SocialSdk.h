#pragma once
// The social-network SDK the library starts: an initialised flag,
// initialisation with a completion callback, and the report that the
// application was activated (opened or brought back).
#include <functional>

namespace zembra::social {

class SocialSdk {
 public:
  virtual ~SocialSdk() = default;
  virtual bool IsInitialized() const = 0;
  // Starts the SDK; `onInitComplete` runs once it is ready (it may run
  // before Init returns).
  virtual void Init(std::function<void()> onInitComplete) = 0;
  virtual void ActivateApp() = 0;
};

}  // namespace zembra::social
