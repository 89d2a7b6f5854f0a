#pragma once
// The store rating prompt. A request first asks the package's display rules;
// a refused one is reported as "store_rating.blocked", a shown one as
// "store_rating.request" (both with `manual`). The automatic request uses the
// package's default dialog and answers; the manual one (the rate button) the
// dialog with a "No Thanks" refuse button, answered by RatingCallback.
#include "packages/mobile_services/RatingTypes.h"
#include "services/Singelton.h"

class StoreReviewSystem : public Singelton<StoreReviewSystem> {
 public:
  static constexpr const char* kRefuseButtonText = "No Thanks";

  void AutoRequestRating() { Request(false); }
  void ManualRequestRating() { Request(true); }
  void Request(bool manual);

  // The player's answer to the manual dialog: reported as "store_rating.action".
  // A refusal here only puts the prompt off (the player may be asked again);
  // every other answer gets the package's default behaviour.
  void RatingCallback(zembra::mobile_services::UserAction action);
};
