#pragma once
// What the attribution SDK calls back, with the payload text exactly as the
// SDK has it (the conversion data, for one, is the SDK's text, not parsed).
// Called on the main thread.
#include <string>

namespace zembra::attribution {

class AttributionReceiver {
 public:
  virtual ~AttributionReceiver() = default;
  virtual void didReceiveConversionData(const std::string& conversionData) = 0;
  virtual void didReceiveConversionDataWithError(const std::string& error) = 0;
  virtual void didFinishValidateReceipt(const std::string& validateResult) = 0;
  virtual void didFinishValidateReceiptWithError(const std::string& error) = 0;
  virtual void onAppOpenAttribution(const std::string& validateResult) = 0;
  virtual void onAppOpenAttributionFailure(const std::string& error) = 0;
  virtual void onInAppBillingSuccess() = 0;
  virtual void onInAppBillingFailure(const std::string& error) = 0;
  virtual void onInviteLinkGenerated(const std::string& link) = 0;
  virtual void onOpenStoreLinkGenerated(const std::string& link) = 0;
};

}  // namespace zembra::attribution
