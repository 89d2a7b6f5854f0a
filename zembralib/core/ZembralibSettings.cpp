#include "zembralib/core/ZembralibSettings.h"

#include <mutex>

#include "zembralib/engine/core/Application.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/GeoLocationUtils.h"

namespace zembra {

namespace {

std::mutex g_mutex;
ZembralibSettings g_current;

// The endpoint with `path` appended (trailing slashes dropped first), or the
// endpoint as it is when it already ends with the path; empty stays empty.
std::string WithPath(std::string endpoint, const std::string& path) {
  if (endpoint.empty()) return "";
  if (endpoint.size() >= path.size() && endpoint.compare(endpoint.size() - path.size(), path.size(), path) == 0) {
    return endpoint;
  }
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint + path;
}

}  // namespace

std::string ZembralibSettings::ConfigurationAddress() const {
  std::string path = configPath;
  if (path.empty()) {
    // The folder name of this record's name, as the engine makes it.
    path = "/" + engine::Application::FolderNameOf(name.empty() ? engine::Application::productName() : name) +
           "/config.json";
  }
  return WithPath(configEndpoint, path);
}

std::string ZembralibSettings::LoggingAddress() const { return WithPath(loggingEndpoint, BeaconSender::LoggingServerPath); }

std::string ZembralibSettings::GeoAddress() const { return WithPath(geoEndpoint, "/"); }

void ZembralibSettings::Apply(const ZembralibSettings& settings) {
  engine::Application::SetIdentity({settings.name, settings.version, settings.envPrefix});
  {
    std::lock_guard lock(g_mutex);
    g_current = settings;
  }
  SetConsentDefault(settings.consentGrantedByDefault);
  HttpUtils::GlobalInit();
  HttpUtils::SetCaFile(settings.caFile);
  BeaconSender::SetLoggingServerUrl(settings.LoggingAddress());
  GeoLocationUtils::SetGeoLocationUrl(settings.GeoAddress());
}

ZembralibSettings ZembralibSettings::Current() {
  std::lock_guard lock(g_mutex);
  return g_current;
}

}  // namespace zembra
