/*
 * Starts from the struct's defaults and replaces a field only when its environment variable holds
 * text.
 */
#include "packages/mobile_services/MobileServicesSettings.h"

#include <cstdlib>
#include <cstring>

#include "zembralib/engine/core/Application.h"

namespace zembra::mobile_services {

namespace {

// The application's variable: BRIMPLE_<name> for the game.
const char* NonEmptyEnv(const char* name) {
  const char* value = engine::Application::EnvironmentValue(name);
  // An empty variable counts as unset, so it can't blank out a default address.
  return value && *value ? value : nullptr;
}

}  // namespace

Settings Settings::FromEnvironment() {
  Settings settings;
  // Only the exact text "fail" makes the login fail; other text sets the flag to false.
  if (const char* login = NonEmptyEnv("GAMESERVICES_LOGIN")) settings.loginFails = std::strcmp(login, "fail") == 0;
  if (const char* mail = NonEmptyEnv("SUPPORT_EMAIL")) settings.supportEmail = mail;
  if (const char* store = NonEmptyEnv("STORE_URL")) settings.storePageUrl = store;
  return settings;
}

}  // namespace zembra::mobile_services
