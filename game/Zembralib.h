#pragma once
// Starts the library for this game. The engine runs Init() once, before the
// first scene; the game then reads its configuration through RC::conf().
#include <memory>
#include <string>

#include "game/Config.h"

namespace zembra {
class ZembralibInfra;
template <class T>
class RemoteConfig;
}  // namespace zembra

class Zembralib {
 public:
  // Builds the library instance on the configuration address and resolves the
  // first Config record. Errors (a missing default document, for one)
  // propagate, and then Infra() and RemoteConfig() stay empty.
  static void Init();

  // The library instance built by Init().
  static const std::shared_ptr<zembra::ZembralibInfra>& Infra();
  static void SetInfra(std::shared_ptr<zembra::ZembralibInfra> infra);
  // The typed remote configuration built by Init().
  static const std::shared_ptr<zembra::RemoteConfig<Config>>& RemoteConfig();
  static void SetRemoteConfig(std::shared_ptr<zembra::RemoteConfig<Config>> remoteConfig);

  // The configuration endpoint, a setting: --config-url (through
  // SetConfigEndpoint), else $BRIMPLE_CONFIG_URL, else the build's
  // BRIMPLE_DEFAULT_CONFIG_URL, else kDefaultConfigEndpoint (the
  // development backend on loopback). There is always an address, because
  // the game's record comes from the remote configuration; a run with no
  // server there just keeps its local record.
  static void SetConfigEndpoint(std::string endpoint);
  static std::string ConfigEndpoint();
  // The plain-HTTP address of the configuration document: the endpoint with
  // the path "/brimple/config.json" (an endpoint that already ends with that
  // path is used as it is).
  static std::string ConfigurationAddress();

  static constexpr const char* kDefaultConfigEndpoint = "http://127.0.0.1:8080";
  static constexpr const char* kConfigPath = "/brimple/config.json";
};
