#include "packages/mobile_services/MobileServicesSettings.h"

#include <cstdlib>
#include <cstring>

namespace mobile_services {

namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

Settings Settings::FromEnvironment() {
  Settings settings;
  if (const char* login = NonEmptyEnv("BRIMPLE_GAMESERVICES_LOGIN")) settings.loginFails = std::strcmp(login, "fail") == 0;
  if (const char* mail = NonEmptyEnv("BRIMPLE_SUPPORT_EMAIL")) settings.supportEmail = mail;
  if (const char* store = NonEmptyEnv("BRIMPLE_STORE_URL")) settings.storePageUrl = store;
  return settings;
}

}  // namespace mobile_services
