/*
 * Holds the process-wide library instance, the typed remote configuration and the endpoint
 * overrides, and builds the library's settings from them. The setters only fill a slot. Settings()
 * reads the slots anew on each call, so a later override shows in the address getters at once, but
 * in the applied settings only after Configure() or Init() runs again. Init() applies the
 * settings, builds the instance, resolves the configuration and then publishes both objects for
 * the rest of the game.
 */
#include "game/Zembralib.h"

#include <utility>

#include "BuildInfo.h"
#include "game/DefaultEndpoints.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// A function-local static is created on first use, so the slot is ready even for a caller that
// runs during static initialisation.
std::shared_ptr<zembra::ZembralibInfra>& InfraSlot() {
  static std::shared_ptr<zembra::ZembralibInfra> infra;
  return infra;
}

std::shared_ptr<zembra::RemoteConfig<Config>>& RemoteConfigSlot() {
  static std::shared_ptr<zembra::RemoteConfig<Config>> remoteConfig;
  return remoteConfig;
}

// A setting given by the program, or none (the build default applies).
std::optional<std::string>& ConfigSlot() {
  static std::optional<std::string> endpoint;
  return endpoint;
}

std::optional<std::string>& LoggingSlot() {
  static std::optional<std::string> endpoint;
  return endpoint;
}

std::optional<std::string>& GeoSlot() {
  static std::optional<std::string> endpoint;
  return endpoint;
}

// A plain string is enough here: empty already means the system's store, so there is no separate
// unset state to keep.
std::string& CaFileSlot() {
  static std::string file;
  return file;
}

}  // namespace

zembra::ZembralibSettings Zembralib::Settings() {
  zembra::ZembralibSettings settings;
  settings.name = kName;
  settings.version = BRIMPLE_VERSION;
  settings.envPrefix = kEnvPrefix;
  settings.configPath = kConfigPath;
  settings.defaultDocument = kDefaultDocument;
  settings.configEndpoint = ConfigEndpoint();
  settings.loggingEndpoint = LoggingEndpoint();
  settings.geoEndpoint = GeoEndpoint();
  settings.caFile = CaFile();
  // Brimple's players agree to its telemetry on install; the choice they
  // make later (zembra::SetConsent) is stored and wins.
  settings.consentGrantedByDefault = true;
  return settings;
}

void Zembralib::Configure() { zembra::ZembralibSettings::Apply(Settings()); }

void Zembralib::Init() {
  // Also starts libcurl, which must come before the library's threads.
  Configure();
  // Identity left empty: the library's defaults apply.
  auto infra = std::make_shared<zembra::ZembralibInfra>("", "", "", "", ConfigurationAddress());
  // Both slots are filled only after this call returns. If it throws on the first run they stay
  // empty; on a later run they keep the earlier objects.
  auto remoteConfig = infra->Init<Config>();
  SetRemoteConfig(std::move(remoteConfig));
  SetInfra(std::move(infra));
}

// The reference is to the slot itself, so it follows SetInfra(); copy the shared_ptr to keep one
// particular instance alive.
const std::shared_ptr<zembra::ZembralibInfra>& Zembralib::Infra() { return InfraSlot(); }

void Zembralib::SetInfra(std::shared_ptr<zembra::ZembralibInfra> infra) { InfraSlot() = std::move(infra); }

const std::shared_ptr<zembra::RemoteConfig<Config>>& Zembralib::RemoteConfig() { return RemoteConfigSlot(); }

void Zembralib::SetRemoteConfig(std::shared_ptr<zembra::RemoteConfig<Config>> remoteConfig) {
  RemoteConfigSlot() = std::move(remoteConfig);
}

void Zembralib::SetConfigEndpoint(std::optional<std::string> endpoint) { ConfigSlot() = std::move(endpoint); }

// value_or falls back only on nullopt, so a stored empty endpoint is returned as it is and does
// not bring the build default back.
std::string Zembralib::ConfigEndpoint() { return ConfigSlot().value_or(brimple::kDefaultEndpoints.config); }

std::string Zembralib::ConfigurationAddress() {
  // No endpoint: no remote configuration, local documents only.
  return Settings().ConfigurationAddress();
}

void Zembralib::SetLoggingEndpoint(std::optional<std::string> endpoint) { LoggingSlot() = std::move(endpoint); }

std::string Zembralib::LoggingEndpoint() { return LoggingSlot().value_or(brimple::kDefaultEndpoints.logging); }

void Zembralib::SetGeoEndpoint(std::optional<std::string> endpoint) { GeoSlot() = std::move(endpoint); }

std::string Zembralib::GeoEndpoint() { return GeoSlot().value_or(brimple::kDefaultEndpoints.geo); }

void Zembralib::SetCaFile(std::string file) { CaFileSlot() = std::move(file); }

std::string Zembralib::CaFile() { return CaFileSlot(); }

std::string Zembralib::LoggingAddress() { return Settings().LoggingAddress(); }

std::string Zembralib::GeoAddress() { return Settings().GeoAddress(); }

// With neither a library instance nor a current engine this does nothing.
void Zembralib::Quit() {
  if (const auto& infra = Infra()) {
    infra->Quit();
  } else if (engine::Engine::HasCurrent()) {
    engine::Engine::Current().RequestQuit();
  }
}
