#pragma once
// Starts the install-attribution SDK with the developer key the game gives
// (developerKey, read when the component starts, typically from a field of
// the game's configuration record) and reports each of the SDK's ten
// callbacks as a "Trelvo event" with eventType and the payload, exactly as
// the SDK handed it over. A generated store link is also opened in the
// browser, after its event. One per process, kept across scene loads.
// Without a developerKey its start fails (a null-reference error) and the
// SDK is not started.
#include <functional>
#include <string>

#include "packages/attribution/AttributionReceiver.h"
#include "zembralib/core/SingletonDontDestroy.h"

namespace zembra {

class TrelvoTrackerCallbacks : public SingletonDontDestroy<TrelvoTrackerCallbacks>,
                               public zembra::attribution::AttributionReceiver {
 public:
  // The name the SDK knows its receiver by.
  static constexpr const char* kReceiverName = "TrelvoTrackerCallbacks";

  // The SDK's developer key, asked once when the component starts (its
  // exceptions are the start's). Set it before the component's first frame.
  std::function<std::string()> developerKey;

  void Start() override;

  void didReceiveConversionData(const std::string& conversionData) override;
  void didReceiveConversionDataWithError(const std::string& error) override;
  void didFinishValidateReceipt(const std::string& validateResult) override;
  void didFinishValidateReceiptWithError(const std::string& error) override;
  void onAppOpenAttribution(const std::string& validateResult) override;
  void onAppOpenAttributionFailure(const std::string& error) override;
  void onInAppBillingSuccess() override;
  void onInAppBillingFailure(const std::string& error) override;
  void onInviteLinkGenerated(const std::string& link) override;
  void onOpenStoreLinkGenerated(const std::string& link) override;

  // Writes str to the engine log at info level.
  void printCallback(const std::string& str);
};

}  // namespace zembra
