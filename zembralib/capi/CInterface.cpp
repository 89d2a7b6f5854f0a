// The C interface (zembralib/zembralib.h) over the C++ library: one
// headless engine and one library instance for the process, made by
// zembra_start on the caller's thread, which becomes the library's main
// thread. No exception crosses into C: each is a result code and the text
// zembra_last_error gives.
#include "zembralib/zembralib.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "zembralib/capi/DynamicConfig.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/Pump.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/core/ZembralibSettings.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/DataFolder.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/telemetry/BeaconSender.h"

namespace {

using zembra::capi::DynamicConfig;

struct Library {
  std::thread::id mainThread;
  std::unique_ptr<zembra::engine::Engine> engine;
  std::unique_ptr<zembra::ZembralibInfra> infra;
  std::shared_ptr<zembra::RemoteConfig<DynamicConfig>> remote;
  bool quit = false;
};

// Made and released on the main thread; the calls any thread may make read
// nothing of it.
Library* library = nullptr;

thread_local std::string lastError;

int Fail(int code, std::string message) {
  lastError = std::move(message);
  return code;
}

std::string Text(const char* s) { return s ? s : ""; }

// Every main-thread call: started, not quit, on the right thread; then the
// body, whose exceptions become ZEMBRA_ERROR_FAILED.
template <class Body>
int OnMain(const char* call, Body&& body, bool afterQuit = false) {
  lastError.clear();
  if (library == nullptr) return Fail(ZEMBRA_ERROR_STATE, std::string(call) + ": the library is not started");
  if (std::this_thread::get_id() != library->mainThread) {
    return Fail(ZEMBRA_ERROR_THREAD, std::string(call) + ": not on the thread that called zembra_start");
  }
  if (library->quit && !afterQuit) return Fail(ZEMBRA_ERROR_STATE, std::string(call) + ": the library has quit");
  try {
    return body();
  } catch (const std::exception& e) {
    return Fail(ZEMBRA_ERROR_FAILED, std::string(call) + ": " + e.what());
  } catch (...) {
    return Fail(ZEMBRA_ERROR_FAILED, std::string(call) + ": an unknown error");
  }
}

// The setting's value as the record holds it; null when there is none.
int Lookup(const char* call, const char* name, nlohmann::ordered_json& value) {
  if (name == nullptr || *name == '\0') return Fail(ZEMBRA_ERROR_ARGUMENT, std::string(call) + ": no name");
  const std::shared_ptr<DynamicConfig> config = library->remote->GetConfig();
  const zembra::ConfigField* field = config ? config->FindField(name) : nullptr;
  if (field == nullptr) return Fail(ZEMBRA_ERROR_NOT_FOUND, std::string(call) + ": no setting '" + name + "'");
  value = field->get(*config);
  return ZEMBRA_OK;
}

}  // namespace

extern "C" {

void zembra_settings_init(zembra_settings* settings) {
  if (settings == nullptr) return;
  std::memset(settings, 0, sizeof *settings);
  settings->size = sizeof *settings;
  settings->consent_granted_by_default = 1;
}

int zembra_start(const zembra_settings* settings) {
  lastError.clear();
  if (library != nullptr) return Fail(ZEMBRA_ERROR_STATE, "zembra_start: the library is started already");
  if (settings == nullptr || settings->size < sizeof(zembra_settings)) {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_start: settings not made by zembra_settings_init");
  }
  if (Text(settings->name).empty() || Text(settings->version).empty()) {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_start: the settings need a name and a version");
  }
  if (Text(settings->default_document).empty()) {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_start: the settings need a default document");
  }
  try {
    zembra::ZembralibSettings s;
    s.name = settings->name;
    s.version = settings->version;
    s.envPrefix = Text(settings->env_prefix);
    s.configPath = Text(settings->config_path);
    s.defaultDocumentText = settings->default_document;
    s.configEndpoint = Text(settings->config_endpoint);
    s.loggingEndpoint = Text(settings->logging_endpoint);
    s.geoEndpoint = Text(settings->geo_endpoint);
    s.caFile = Text(settings->ca_file);
    s.consentGrantedByDefault = settings->consent_granted_by_default != 0;
    try {
      DynamicConfig::DeclareFields(s.defaultDocumentText);
    } catch (const std::exception& e) {
      return Fail(ZEMBRA_ERROR_JSON, std::string("zembra_start: the default document is not a settings document: ") +
                                         e.what());
    }
    zembra::ZembralibSettings::Apply(s);
    zembra::engine::DataFolder::Setup();
    auto made = std::make_unique<Library>();
    made->mainThread = std::this_thread::get_id();
    made->engine = std::make_unique<zembra::engine::Engine>(std::make_unique<zembra::engine::HeadlessPlatform>());
    made->infra = std::make_unique<zembra::ZembralibInfra>("", "", "", "", s.ConfigurationAddress());
    made->remote = made->infra->Init<DynamicConfig>();
    made->engine->Start();
    library = made.release();
    return ZEMBRA_OK;
  } catch (const std::exception& e) {
    return Fail(ZEMBRA_ERROR_FAILED, std::string("zembra_start: ") + e.what());
  }
}

int zembra_pump(void) {
  const int result = OnMain("zembra_pump", [] { return zembra::Pump() ? 1 : 0; });
  return result == 1 ? 1 : 0;
}

int zembra_config_ready(void) {
  const int result = OnMain("zembra_config_ready", [] {
    return library->remote->RemoteAttemptTask().IsCompleted() ? 1 : 0;
  }, true);
  return result == 1 ? 1 : 0;
}

int zembra_config_text(const char* name, char* buffer, size_t size, size_t* length) {
  return OnMain("zembra_config_text", [&] {
    if (buffer == nullptr && size > 0) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_config_text: no buffer");
    nlohmann::ordered_json value;
    if (const int found = Lookup("zembra_config_text", name, value); found != ZEMBRA_OK) return found;
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (length != nullptr) *length = text.size();
    if (size == 0) return Fail(ZEMBRA_ERROR_TRUNCATED, "zembra_config_text: the buffer has no room");
    const std::size_t copied = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    if (copied < text.size()) {
      return Fail(ZEMBRA_ERROR_TRUNCATED, "zembra_config_text: '" + std::string(name) + "' takes " +
                                              std::to_string(text.size() + 1) + " bytes");
    }
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_config_number(const char* name, double* value) {
  return OnMain("zembra_config_number", [&] {
    if (value == nullptr) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_config_number: no place for the value");
    nlohmann::ordered_json found;
    if (const int result = Lookup("zembra_config_number", name, found); result != ZEMBRA_OK) return result;
    if (!found.is_number()) return Fail(ZEMBRA_ERROR_TYPE, "zembra_config_number: '" + std::string(name) + "' is not a number");
    *value = found.get<double>();
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_config_bool(const char* name, int* value) {
  return OnMain("zembra_config_bool", [&] {
    if (value == nullptr) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_config_bool: no place for the value");
    nlohmann::ordered_json found;
    if (const int result = Lookup("zembra_config_bool", name, found); result != ZEMBRA_OK) return result;
    if (!found.is_boolean()) return Fail(ZEMBRA_ERROR_TYPE, "zembra_config_bool: '" + std::string(name) + "' is not a bool");
    *value = found.get<bool>() ? 1 : 0;
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_track(const char* level, const char* event, const char* json_text) {
  lastError.clear();
  const std::string lvl = Text(level);
  if (lvl != "debug" && lvl != "info" && lvl != "warn" && lvl != "error") {
    return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_track: the level is not debug, info, warn or error");
  }
  if (Text(event).empty()) return Fail(ZEMBRA_ERROR_ARGUMENT, "zembra_track: no event name");
  try {
    nlohmann::ordered_json data = nullptr;
    if (json_text != nullptr && *json_text != '\0') {
      try {
        data = zembra::ReadBoundedJson(json_text, "The beacon's data");
      } catch (const std::exception& e) {
        zembra::engine::Log::Warning(std::string("zembra_track: '") + event + "' not recorded: " + e.what());
        return Fail(ZEMBRA_ERROR_JSON, std::string("zembra_track: ") + e.what());
      }
    }
    zembra::BeaconSender::TrackBeacon(lvl, event, data);
    return static_cast<int>(ZEMBRA_OK);
  } catch (const std::exception& e) {
    return Fail(ZEMBRA_ERROR_FAILED, std::string("zembra_track: ") + e.what());
  }
}

int zembra_pause(int paused) {
  return OnMain("zembra_pause", [&] {
    library->engine->NotifyPause(paused != 0);
    return static_cast<int>(ZEMBRA_OK);
  });
}

int zembra_focus(int focused) {
  return OnMain("zembra_focus", [&] {
    library->engine->NotifyFocus(focused != 0);
    return static_cast<int>(ZEMBRA_OK);
  });
}

int zembra_set_consent(int granted) {
  return OnMain("zembra_set_consent", [&] {
    zembra::SetConsent(granted != 0);
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_consent_granted(void) { return zembra::ConsentGranted() ? 1 : 0; }

int zembra_delete_local_data(void) {
  return OnMain("zembra_delete_local_data", [] {
    zembra::DeleteLocalData();
    return static_cast<int>(ZEMBRA_OK);
  }, true);
}

int zembra_flush(int timeout_ms) {
  return OnMain("zembra_flush", [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    zembra::engine::Task<> flush = zembra::BeaconSender::Flush();
    while (!flush.IsCompleted() && std::chrono::steady_clock::now() < deadline) {
      zembra::Pump();
      flush.Wait(std::chrono::milliseconds(5));
    }
    if (!flush.IsCompleted() || zembra::BeaconSender::QueuedCount() > 0) {
      return Fail(ZEMBRA_ERROR_TIMEOUT, "zembra_flush: " + std::to_string(zembra::BeaconSender::QueuedCount()) +
                                            " beacons still wait to be confirmed");
    }
    return static_cast<int>(ZEMBRA_OK);
  });
}

int zembra_quit(void) {
  return OnMain("zembra_quit", [] {
    library->infra->Quit();
    // The quit runs in the next frame, bounded by the library's quit budget.
    while (zembra::Pump()) {
    }
    library->quit = true;
    return static_cast<int>(ZEMBRA_OK);
  });
}

void zembra_shutdown(void) {
  if (library == nullptr || std::this_thread::get_id() != library->mainThread) return;
  if (!library->quit) zembra_quit();
  Library* done = library;
  library = nullptr;
  done->remote.reset();
  done->infra.reset();
  done->engine.reset();
  delete done;
}

const char* zembra_last_error(void) { return lastError.c_str(); }

}  // extern "C"
