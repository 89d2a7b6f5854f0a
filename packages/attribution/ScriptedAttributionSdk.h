#pragma once
// A test double: remembers the key and the receiver it was given, and
// delivers the callbacks a test asks for. Deliver may be called from any
// thread; the callback runs on the main thread (in the engine's next
// main-thread queue pass), as the real SDK's do.
#include <memory>
#include <string>

#include "packages/attribution/AttributionSdk.h"

namespace zembra::attribution {

enum class AttributionCallback {
  didReceiveConversionData,
  didReceiveConversionDataWithError,
  didFinishValidateReceipt,
  didFinishValidateReceiptWithError,
  onAppOpenAttribution,
  onAppOpenAttributionFailure,
  onInAppBillingSuccess,  // takes no payload
  onInAppBillingFailure,
  onInviteLinkGenerated,
  onOpenStoreLinkGenerated,
};

class ScriptedAttributionSdk : public AttributionSdk {
 public:
  void SetDeveloperKey(const std::string& developerKey) override { keySet = developerKey; }
  void Init(const std::string& developerKey, const std::string& receiverName,
            std::weak_ptr<AttributionReceiver> receiver) override;

  // Queues one callback with its payload for the main thread. Nothing is
  // called when the SDK was not initialised or its receiver is gone.
  void Deliver(AttributionCallback callback, std::string payload = {});

  std::string keySet;       // from SetDeveloperKey
  std::string keyInit;      // from Init
  std::string receiverName;
  int initCount = 0;

 private:
  std::weak_ptr<AttributionReceiver> receiver_;
};

}  // namespace zembra::attribution
