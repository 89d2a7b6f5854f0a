#include "services/MobileServicesInit.h"

#include "packages/mobile_services/MobileServices.h"

void MobileServicesInit::Awake() {
  if (!mobile_services::MobileServices::IsInitialized()) mobile_services::MobileServices::Initialize();
}
