/*
 * Initialises the mobile services on Awake unless that has already happened.
 */
#include "services/MobileServicesInit.h"

#include "packages/mobile_services/MobileServices.h"

void MobileServicesInit::Awake() {
  if (!zembra::mobile_services::MobileServices::IsInitialized()) zembra::mobile_services::MobileServices::Initialize();
}
