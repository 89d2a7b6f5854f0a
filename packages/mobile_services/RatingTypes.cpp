/*
 * Gives each answer a fixed name, which RatingDialog also uses to name its buttons.
 */
#include "packages/mobile_services/RatingTypes.h"

namespace zembra::mobile_services {

const char* UserActionName(UserAction action) {
  switch (action) {
    case UserAction::Refuse: return "Refuse";
    case UserAction::Postpone: return "Postpone";
    case UserAction::Feedback: return "Feedback";
    case UserAction::Rate: return "Rate";
  }
  // Reached only by a value outside the enum.
  return "Postpone";
}

}  // namespace zembra::mobile_services
