#include "game/Zembralib.h"

#include "BuildInfo.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/remoteconfig/RemoteConfig.h"

namespace {

std::shared_ptr<zembra::ZembralibInfra>& InfraSlot() {
  static std::shared_ptr<zembra::ZembralibInfra> infra;
  return infra;
}

std::shared_ptr<zembra::RemoteConfig<Config>>& RemoteConfigSlot() {
  static std::shared_ptr<zembra::RemoteConfig<Config>> remoteConfig;
  return remoteConfig;
}

std::string& EndpointSlot() {
  static std::string endpoint;
  return endpoint;
}

}  // namespace

void Zembralib::Init() {
  // libcurl must start before the library's threads do.
  zembra::HttpUtils::GlobalInit();
  // Identity left empty: the library's defaults apply.
  auto infra = std::make_shared<zembra::ZembralibInfra>("", "", "", "", ConfigurationAddress());
  auto remoteConfig = infra->Init<Config>();
  SetRemoteConfig(std::move(remoteConfig));
  SetInfra(std::move(infra));
}

const std::shared_ptr<zembra::ZembralibInfra>& Zembralib::Infra() { return InfraSlot(); }

void Zembralib::SetInfra(std::shared_ptr<zembra::ZembralibInfra> infra) { InfraSlot() = std::move(infra); }

const std::shared_ptr<zembra::RemoteConfig<Config>>& Zembralib::RemoteConfig() { return RemoteConfigSlot(); }

void Zembralib::SetRemoteConfig(std::shared_ptr<zembra::RemoteConfig<Config>> remoteConfig) {
  RemoteConfigSlot() = std::move(remoteConfig);
}

void Zembralib::SetConfigEndpoint(std::string endpoint) { EndpointSlot() = std::move(endpoint); }

std::string Zembralib::ConfigEndpoint() {
  if (!EndpointSlot().empty()) return EndpointSlot();
  return BRIMPLE_DEFAULT_CONFIG_URL;
}

std::string Zembralib::ConfigurationAddress() {
  std::string endpoint = ConfigEndpoint();
  if (endpoint.empty()) return "";  // no remote configuration: local documents only
  const std::string path = kConfigPath;
  if (endpoint.size() >= path.size() && endpoint.compare(endpoint.size() - path.size(), path.size(), path) == 0) {
    return endpoint;
  }
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint + path;
}
