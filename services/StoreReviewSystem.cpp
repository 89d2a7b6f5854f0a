#include "services/StoreReviewSystem.h"

#include <nlohmann/json.hpp>

#include "packages/mobile_services/MobileServices.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"

using zembra::mobile_services::StoreReview;
using zembra::mobile_services::UserAction;

void StoreReviewSystem::Request(bool manual) {
  const nlohmann::ordered_json data{{"manual", manual}};
  if (!StoreReview::CanRequestRating()) {
    zembra::ZembraAnalyticsBase::Info("store_rating.blocked", data);
    return;
  }
  zembra::ZembraAnalyticsBase::Info("store_rating.request", data);
  if (!manual) {
    StoreReview::RequestRating();
    return;
  }
  zembra::mobile_services::RatingDialogContent content = zembra::mobile_services::RatingDialogContent::Default();
  content.refuseButtonText = kRefuseButtonText;
  auto self = handle<StoreReviewSystem>();
  StoreReview::RequestRating(content, [self](UserAction action) {
    if (StoreReviewSystem* system = self.get()) {
      system->RatingCallback(action);
    } else {
      // The service went away while the dialog was open: the answer still counts.
      StoreReview::DefaultCallback(action == UserAction::Refuse ? UserAction::Postpone : action);
    }
  });
}

void StoreReviewSystem::RatingCallback(UserAction action) {
  zembra::ZembraAnalyticsBase::Info("store_rating.action",
                                    nlohmann::ordered_json{{"action", zembra::mobile_services::UserActionName(action)}});
  StoreReview::DefaultCallback(action == UserAction::Refuse ? UserAction::Postpone : action);
}
