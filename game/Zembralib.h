#pragma once
// Starts the library for this game. The engine runs Init() once, before the
// first scene; the game then reads its configuration through RC::conf().
#include <memory>
#include <optional>
#include <string>

#include "game/Config.h"
#include "zembralib/core/ZembralibSettings.h"

namespace zembra {
class ZembralibInfra;
template <class T>
class RemoteConfig;
}  // namespace zembra

class Zembralib {
 public:
  // The game's start-up settings of the library: the name "Brimple" (data
  // folder "brimple"), the build's version, the prefix "BRIMPLE_", the
  // configuration path kConfigPath, the default document
  // "defaultConfig.json" and the three endpoints below.
  static zembra::ZembralibSettings Settings();
  // Applies Settings(): the program does so first thing, before the data
  // folder and the environment's endpoints are read; Init() again.
  static void Configure();

  // Applies the settings, builds the library instance on the configuration
  // address and resolves the first Config record. Errors (a missing default
  // document, for one) propagate, and then Infra() and RemoteConfig() stay
  // empty.
  static void Init();

  // The library instance built by Init().
  static const std::shared_ptr<zembra::ZembralibInfra>& Infra();
  static void SetInfra(std::shared_ptr<zembra::ZembralibInfra> infra);
  // The typed remote configuration built by Init().
  static const std::shared_ptr<zembra::RemoteConfig<Config>>& RemoteConfig();
  static void SetRemoteConfig(std::shared_ptr<zembra::RemoteConfig<Config>> remoteConfig);

  // The configuration endpoint, a setting: the address the program resolved
  // from --config-url or $BRIMPLE_CONFIG_URL (SetConfigEndpoint), else the
  // build's BRIMPLE_DEFAULT_CONFIG_URL (the development backend on loopback).
  // Empty means no remote configuration: the record comes from the shipped
  // and cached documents.
  // std::nullopt restores the build default; "" means none.
  static void SetConfigEndpoint(std::optional<std::string> endpoint);
  static std::string ConfigEndpoint();
  // The address of the configuration document: the endpoint with the path
  // "/brimple/config.json" (an endpoint that already ends with that path is
  // used as it is); empty when there is no endpoint.
  static std::string ConfigurationAddress();

  static constexpr const char* kConfigPath = "/brimple/config.json";
  static constexpr const char* kName = "Brimple";
  static constexpr const char* kEnvPrefix = "BRIMPLE_";
  static constexpr const char* kDefaultDocument = "defaultConfig.json";

  // The logging (telemetry) and country-lookup endpoints, settings like the
  // configuration endpoint: --logging-url / $BRIMPLE_LOGGING_URL, else
  // BRIMPLE_DEFAULT_LOGGING_URL; --geo-url / $BRIMPLE_GEO_URL, else
  // BRIMPLE_DEFAULT_GEO_URL. Empty turns the service off (beacons are then
  // only logged; the country is "XX").
  static void SetLoggingEndpoint(std::optional<std::string> endpoint);
  static std::string LoggingEndpoint();
  static void SetGeoEndpoint(std::optional<std::string> endpoint);
  static std::string GeoEndpoint();
  // The endpoint with the path "/p1" / "/" (kept as it is when it already
  // ends with it); empty when there is no endpoint.
  static std::string LoggingAddress();
  static std::string GeoAddress();

  // The CA certificates https endpoints are verified against (--ca-file /
  // $BRIMPLE_CA_FILE); empty, the default, means the system's store.
  static void SetCaFile(std::string file);
  static std::string CaFile();

  // Quits the game through the library, so queued telemetry is sent first;
  // without the library, the engine quits at once.
  static void Quit();
};
