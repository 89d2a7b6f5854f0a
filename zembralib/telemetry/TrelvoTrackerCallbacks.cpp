/*
 * Turns the attribution SDK's callbacks into analytics events. Start asks the game for the
 * developer key and registers this component as the SDK's receiver. After that, a callback fills a
 * small record with its own name as eventType, plus the payload if it has one, and hands it to
 * Report. Report sends the records as info events under one shared name, so eventType is what
 * tells the callbacks apart.
 */
#include "zembralib/telemetry/TrelvoTrackerCallbacks.h"

#include <memory>
#include <tuple>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "packages/attribution/Attribution.h"
#include "zembralib/core/JsonRecords.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"
#include "zembralib/Json.h"

namespace zembra {

namespace {

constexpr const char* kEventName = "Trelvo event";

// The event data of the callbacks: eventType and, for all but one, the
// payload under the name the SDK gives it.
struct TrelvoEventData {
  std::string eventType;
  static constexpr auto Members() { return std::make_tuple(MemberOf("eventType", &TrelvoEventData::eventType)); }
};
// The payload records are filled by position, eventType first and the payload second. Both fields
// are strings, so swapping them here would still compile and would send each value under the
// other's key.
struct TrelvoConversionData {
  std::string eventType;
  std::string conversionData;
  static constexpr auto Members() {
    return std::make_tuple(MemberOf("eventType", &TrelvoConversionData::eventType),
                           MemberOf("conversionData", &TrelvoConversionData::conversionData));
  }
};
struct TrelvoErrorData {
  std::string eventType;
  std::string error;
  static constexpr auto Members() {
    return std::make_tuple(MemberOf("eventType", &TrelvoErrorData::eventType),
                           MemberOf("error", &TrelvoErrorData::error));
  }
};
struct TrelvoValidateData {
  std::string eventType;
  std::string validateResult;
  static constexpr auto Members() {
    return std::make_tuple(MemberOf("eventType", &TrelvoValidateData::eventType),
                           MemberOf("validateResult", &TrelvoValidateData::validateResult));
  }
};
struct TrelvoLinkData {
  std::string eventType;
  std::string link;
  static constexpr auto Members() {
    return std::make_tuple(MemberOf("eventType", &TrelvoLinkData::eventType),
                           MemberOf("link", &TrelvoLinkData::link));
  }
};

// Info's record form builds the JSON object from the record's Members() table. The false leaves
// skipEngineAnalytics off, so the event goes to the analytics service as well as to the beacon.
template <class Record>
void Report(Record record) {
  ZembraAnalyticsBase::Info(kEventName, record, false);
}

}  // namespace

void TrelvoTrackerCallbacks::Start() {
  // A duplicate stops here, so it neither asks for the key nor registers with the SDK.
  if (isDuplicate()) return;
  // Calling an empty std::function would throw std::bad_function_call; this check gives an error
  // that names the missing setting instead.
  if (!developerKey) {
    throw engine::NullReferenceError("TrelvoTrackerCallbacks needs its developer key (developerKey) before it starts");
  }
  const std::string key = developerKey();
  zembra::attribution::Attribution::SetDeveloperKey(key);
  // Held weakly by the SDK: the receiver is this component while it lives.
  std::shared_ptr<zembra::attribution::AttributionReceiver> receiver(shared_from_this(), this);
  // The receiver points at the AttributionReceiver part of this object but shares the component's
  // own reference count, so no second owner arises. This local reference ends with Start.
  zembra::attribution::Attribution::Init(key, kReceiverName, receiver);
  printCallback("TrelvoInit Started");
}

void TrelvoTrackerCallbacks::didReceiveConversionData(const std::string& conversionData) {
  Report(TrelvoConversionData{"didReceiveConversionData", conversionData});
}
void TrelvoTrackerCallbacks::didReceiveConversionDataWithError(const std::string& error) {
  Report(TrelvoErrorData{"didReceiveConversionDataWithError", error});
}
void TrelvoTrackerCallbacks::didFinishValidateReceipt(const std::string& validateResult) {
  Report(TrelvoValidateData{"didFinishValidateReceipt", validateResult});
}
void TrelvoTrackerCallbacks::didFinishValidateReceiptWithError(const std::string& error) {
  Report(TrelvoErrorData{"didFinishValidateReceiptWithError", error});
}
void TrelvoTrackerCallbacks::onAppOpenAttribution(const std::string& validateResult) {
  // An open attribution uses the same record as a receipt validation, so its payload also travels
  // under validateResult.
  Report(TrelvoValidateData{"onAppOpenAttribution", validateResult});
}
void TrelvoTrackerCallbacks::onAppOpenAttributionFailure(const std::string& error) {
  Report(TrelvoErrorData{"onAppOpenAttributionFailure", error});
}
// With no payload the data is just {"eventType": "onInAppBillingSuccess"}.
void TrelvoTrackerCallbacks::onInAppBillingSuccess() { Report(TrelvoEventData{"onInAppBillingSuccess"}); }
void TrelvoTrackerCallbacks::onInAppBillingFailure(const std::string& error) {
  Report(TrelvoErrorData{"onInAppBillingFailure", error});
}
void TrelvoTrackerCallbacks::onInviteLinkGenerated(const std::string& link) {
  Report(TrelvoLinkData{"onInviteLinkGenerated", link});
}
void TrelvoTrackerCallbacks::onOpenStoreLinkGenerated(const std::string& link) {
  Report(TrelvoLinkData{"onOpenStoreLinkGenerated", link});
  // Report returns normally when consent is missing, so the link is opened then too, only without
  // an event.
  engine::Application::OpenURL(link);
}

void TrelvoTrackerCallbacks::printCallback(const std::string& str) { engine::Log::Info(str); }

}  // namespace zembra
