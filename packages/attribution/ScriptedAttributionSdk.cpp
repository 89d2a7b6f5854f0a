/*
 * Stores what Init() was given and turns each Deliver() into a task on the main thread's queue,
 * which calls the receiver method matching the callback.
 */
#include "packages/attribution/ScriptedAttributionSdk.h"

#include "zembralib/engine/tasks/MainThread.h"

namespace zembra::attribution {

void ScriptedAttributionSdk::Init(const std::string& developerKey, const std::string& name,
                                  std::weak_ptr<AttributionReceiver> receiver) {
  keyInit = developerKey;
  receiverName = name;
  receiver_ = std::move(receiver);
  ++initCount;
}

void ScriptedAttributionSdk::Deliver(AttributionCallback callback, std::string payload) {
  // The weak pointer is copied when Deliver() is called, so a later Init() with another receiver
  // does not redirect callbacks already queued.
  engine::MainThread::Post([receiver = receiver_, callback, payload = std::move(payload)] {
    // lock() keeps the receiver alive until the callback returns. It gives null when the receiver
    // is gone or none was supplied, and the payload is then dropped.
    const std::shared_ptr<AttributionReceiver> r = receiver.lock();
    if (!r) return;
    switch (callback) {
      case AttributionCallback::didReceiveConversionData: r->didReceiveConversionData(payload); break;
      case AttributionCallback::didReceiveConversionDataWithError: r->didReceiveConversionDataWithError(payload); break;
      case AttributionCallback::didFinishValidateReceipt: r->didFinishValidateReceipt(payload); break;
      case AttributionCallback::didFinishValidateReceiptWithError: r->didFinishValidateReceiptWithError(payload); break;
      case AttributionCallback::onAppOpenAttribution: r->onAppOpenAttribution(payload); break;
      case AttributionCallback::onAppOpenAttributionFailure: r->onAppOpenAttributionFailure(payload); break;
      // This method has no parameter, so a payload passed to Deliver() is ignored.
      case AttributionCallback::onInAppBillingSuccess: r->onInAppBillingSuccess(); break;
      case AttributionCallback::onInAppBillingFailure: r->onInAppBillingFailure(payload); break;
      case AttributionCallback::onInviteLinkGenerated: r->onInviteLinkGenerated(payload); break;
      case AttributionCallback::onOpenStoreLinkGenerated: r->onOpenStoreLinkGenerated(payload); break;
    }
  });
}

}  // namespace zembra::attribution
