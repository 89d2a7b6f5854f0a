#include "zembralib/remoteconfig/RemoteConfigBase.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "zembralib/engine/tasks/ThreadPool.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/BeaconStamps.h"
#include "zembralib/core/StorageUtils.h"
#include "zembralib/core/TaskExtensions.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/diagnostics/ProfilingUtils.h"
#include "zembralib/remoteconfig/ListenerList.h"
#include "zembralib/remoteconfig/LocalConfigSources.h"
#include "zembralib/remoteconfig/StoredForms.h"

namespace zembra {

const char* ToString(ConfigOrigin origin) {
  switch (origin) {
    case ConfigOrigin::Remote:
      return "Remote";
    case ConfigOrigin::Cached:
      return "Cached";
    case ConfigOrigin::Default:
      return "Default";
  }
  return "Unknown";
}

// Everything the remote attempt shares with the object, so the attempt may
// outlive it.
struct RemoteConfigBase::State {
  const ConfigType* configType = nullptr;
  std::string configUri;
  engine::ManualResetEvent localLoadDoneEvent;
  engine::ManualResetEvent loadDoneEvent;
  // Written once by the constructor before localLoadDoneEvent is set; only
  // its content changes later, on the main thread.
  std::shared_ptr<ConfigData> configData;
  // The first resolution's experiment choices, by property: what the fields
  // applied at start-up keep for the whole run. Written with configData.
  OrderedMap<ExperimentChoice> startupChoices;
  const std::shared_ptr<ExperimentHistory> experimentHistory = std::make_shared<ExperimentHistory>();
  std::atomic<bool> fetchStarted{false};
  std::atomic<bool> remoteConfigLoaded{false};
  mutable std::mutex errorMutex;
  std::exception_ptr remoteLoadFeilException;
  ListenerList<std::shared_ptr<ConfigBase>> onConfigBaseLoaded;
  engine::Task<> attempt;
};

namespace {

using engine::ErrorText;

std::mutex reporterMutex;
RemoteConfigBase::UnexpectedErrorReporter unexpectedErrorReporter;

constexpr const char* kUnexpectedErrorMessage = "Unexpected error while loading remote config";

void ReportUnexpectedError(const std::exception_ptr& error) {
  RemoteConfigBase::UnexpectedErrorReporter reporter;
  {
    std::lock_guard lock(reporterMutex);
    reporter = unexpectedErrorReporter;
  }
  const std::string line = std::string(kUnexpectedErrorMessage) + ": " + ErrorText(error);
  if (!reporter) {
    engine::Log::Error(line);
    return;
  }
  engine::Log::Warning(line);
  try {
    reporter(kUnexpectedErrorMessage, error);
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("The remote config error reporter failed: ") + e.what());
  }
}

// The next start reads at most a stored configuration file's cap: a copy
// beyond it would be refused whole (and every value in it lost), so it is
// not written and the earlier one stays.
engine::Task<> SaveWithinStoredCap(GeneralValue value, std::string storageName, std::string what, std::string kept) {
  const std::size_t size = StorageUtils::Serialize(value).size();
  if (size > JsonLimits::kDocumentMaxBytes) {
    engine::Log::Error(what + " take " + std::to_string(size) + " bytes, more than the " +
                       std::to_string(JsonLimits::kDocumentMaxBytes) + " a stored copy may have; " + kept);
    co_return;
  }
  co_await StorageUtils::SaveObject(value, storageName);
}

}  // namespace

RemoteConfigBase::RemoteConfigBase(const ConfigType& configType, std::string configUri)
    : state_(std::make_shared<State>()) {
  state_->configType = &configType;
  state_->configUri = std::move(configUri);

  const ZembralibInfra* infra = ZembralibInfra::Instance();
  if (infra == nullptr) {
    throw engine::InvalidOperationError("The remote config needs the library instance (ZembralibInfra) to exist");
  }
  RequestAttributes attributes;
  // Without the player's consent the request names no device.
  if (ConsentGranted()) attributes.set("device_id", engine::Device::deviceUniqueIdentifier());
  attributes.set("system", infra->System());
  attributes.set("env", infra->Env());
  attributes.set("app_version", infra->Ver());

  state_->attempt = FetchRemoteConfigs(std::move(attributes));
  try {
    state_->configData = LoadLocalConfigs(configType);
    state_->startupChoices = state_->configData->experimentChoices;
    state_->experimentHistory->SetFirst(ExperimentsInEffect(configType, state_->startupChoices, state_->startupChoices),
                                        state_->configData->configSettings.version);
  } catch (...) {
    // The attempt sees no data and ends without touching anything.
    state_->localLoadDoneEvent.Set();
    throw;
  }
  state_->localLoadDoneEvent.Set();
}

RemoteConfigBase::~RemoteConfigBase() = default;

std::shared_ptr<ConfigData> RemoteConfigBase::LoadLocalConfigs(const ConfigType& configType) {
  const auto section = ProfilingUtils::ProfileSection("RemoteConfig.LoadLocalConfigs");
  ConfigSettings defaults = LoadDefaultSettings();
  std::optional<ConfigSettings> cached = LoadCachedSettings();
  StickyValues sticky = LoadStickyValues();
  DropUnfitStickyValues(configType, sticky);

  auto data = std::make_shared<ConfigData>(std::move(sticky), std::move(defaults), ConfigOrigin::Default);
  if (cached) {
    const std::optional<std::string>& defaultVersion = data->configSettings.version;
    // A default document whose version does not parse is the game's own
    // fault and stops start-up (comparing it with itself checks it); a
    // cached copy with a bad version is only left out.
    CompareVersionStrings(defaultVersion, defaultVersion);
    bool newer = false;
    try {
      newer = CompareVersionStrings(cached->version, defaultVersion) > 0;
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("Failed to load Cached config settings file: ") + e.what());
    }
    if (newer) {
      // Resolved on a copy, so a failure leaves the default resolution to fall back on.
      auto merged = std::make_shared<ConfigData>(*data);
      MergeSettings(merged->configSettings, *cached);
      merged->origin = ConfigOrigin::Cached;
      try {
        FillConfigObject(configType, *merged, false);
        return merged;
      } catch (const std::exception& e) {
        // A cached copy from an older build may no longer fit the record.
        engine::Log::Error(std::string("Failed to apply Cached config settings file, using the default settings: ") +
                           e.what());
      }
    }
  }
  FillConfigObject(configType, *data, false);
  return data;
}

engine::Task<> RemoteConfigBase::FetchRemoteConfigs(RequestAttributes requestAttributes) {
  if (state_->fetchStarted.exchange(true)) {
    throw engine::InvalidOperationError("The remote config attempt runs once and has already been started");
  }
  return RunRemoteAttempt(state_, std::move(requestAttributes));
}

engine::Task<> RemoteConfigBase::RunRemoteAttempt(std::shared_ptr<State> state, RequestAttributes requestAttributes) {
  // Until the attempt ends, whichever way (the timing travels with the next beacon).
  const auto section = ProfilingUtils::ProfileSection("RemoteConfig.FetchRemoteConfigs");
  std::optional<ConfigSettings> remote;
  // A document whose version is not a text is no unreadable document: it is
  // handled below as a version error.
  std::exception_ptr versionError;
  // Held until the attempt ends, so the request's error, read below, is
  // released by this coroutine's own reference (sanitizers can follow that).
  engine::Task<std::string> request;
  if (state->configUri.empty()) {
    engine::Log::Info("Remote config is disabled: no configuration address is set");
  } else {
    try {
      const std::string url = state->configUri + "?" + HttpUtils::DictionaryToQueryString(requestAttributes);
      // A settings document has the cap of any: a larger answer stops at once.
      request = HttpUtils::HttpReq<std::string>(url, HttpMethod::Get, {}, RequestTimeoutMs, std::nullopt,
                                                JsonLimits::kDocumentMaxBytes);
      const std::string text = co_await request;
      remote = ReadSimplifiedConfigSettingsJson(text);
    } catch (const ConfigVersionError&) {
      versionError = std::current_exception();
    } catch (const std::exception& e) {
      engine::Log::Warning(std::string("Failed to load Remote config settings file: ") + e.what());
    }
  }

  try {
    if (!state->localLoadDoneEvent.IsSet()) co_await TaskExtensions::AsTask(state->localLoadDoneEvent);
    const std::shared_ptr<ConfigData> data = state->configData;
    if (!data) co_return;  // the local part failed: there is no configuration
    if (versionError) std::rethrow_exception(versionError);

    // The new resolution is built whole, off to the side: game code keeps
    // reading the live record meanwhile, and a failure leaves it untouched.
    std::optional<ConfigData> staged;
    ExperimentValues stagedExperiments;
    if (remote && CompareVersionStrings(remote->version, data->configSettings.version) < 0) {
      // Said in so many words: a game maker who lowered the version (or a
      // server that serves an old copy) would otherwise see the old values
      // stay with no reason given.
      engine::Log::Warning("The Remote config settings file has version " + remote->version.value_or("") +
                           ", older than the " + data->configSettings.version.value_or("") +
                           " in effect; it was not applied");
    } else if (remote) {
      engine::Log::Info("Successfully loaded Remote config settings file");
      staged.emplace(*data);
      staged->config = data->config->Clone();
      MergeSettings(staged->configSettings, *remote);
      staged->origin = ConfigOrigin::Remote;
      FillConfigObject(*state->configType, *staged, true);
      stagedExperiments = ExperimentsInEffect(*state->configType, staged->experimentChoices, state->startupChoices);
    }

    // Published on the main thread, between frames, where the record is read.
    co_await engine::MainThread::SwitchTo();
    if (staged) {
      data->config->CopyFrom(*staged->config);
      data->configSettings = std::move(staged->configSettings);
      data->origin = staged->origin;
      data->selectedExperimentValues = std::move(staged->selectedExperimentValues);
      data->experimentChoices = std::move(staged->experimentChoices);
      data->stickyPropertyValues = std::move(staged->stickyPropertyValues);
      staged.reset();
      // Beacons recorded on this thread from now on see the new record: they
      // carry its arms, from the next record number on.
      state->experimentHistory->Add(BeaconStamps::Peek(), std::move(stagedExperiments), data->configSettings.version);
    }
    state->remoteConfigLoaded.store(true);
    state->loadDoneEvent.Set();
    if (state->onConfigBaseLoaded.HasListeners()) state->onConfigBaseLoaded.Raise(data->config);

    // The files are written off the main thread. From here on nothing
    // changes the data any more.
    co_await engine::ThreadPool::Shared().SwitchTo();
    // Without the player's consent nothing of theirs is kept.
    if (!ConsentGranted()) co_return;
    if (remote) {
      co_await SaveWithinStoredCap(CachedConfigSettingsToJson(data->configSettings), CachedConfigSettingsStorageName,
                                   "The merged config settings", "the earlier cached copy is kept");
    }
    co_await SaveWithinStoredCap(StickyValuesToJson(data->stickyPropertyValues), StickyConfigValuesStorageName,
                                 "The sticky values", "the earlier sticky values are kept");
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    {
      std::lock_guard lock(state->errorMutex);
      state->remoteLoadFeilException = error;
    }
    state->loadDoneEvent.Set();
    ReportUnexpectedError(error);
  }
}

std::shared_ptr<ConfigBase> RemoteConfigBase::GetConfigBase() const {
  const std::shared_ptr<ConfigData>& data = state_->configData;
  return data ? data->config : nullptr;
}

namespace {

engine::Task<> WaitForLoadDone(engine::ManualResetEvent& loadDone) {
  if (loadDone.IsSet()) return engine::Task<>::CompletedTask();
  return TaskExtensions::AsTask(loadDone);
}

}  // namespace

engine::Task<std::shared_ptr<ConfigData>> RemoteConfigBase::WaitForConfigData() const {
  std::shared_ptr<State> state = state_;
  co_await WaitForLoadDone(state->loadDoneEvent);
  co_return state->configData;
}

engine::Task<std::shared_ptr<ConfigBase>> RemoteConfigBase::WaitForConfigBase() const {
  std::shared_ptr<State> state = state_;
  co_await WaitForLoadDone(state->loadDoneEvent);
  co_return state->configData ? state->configData->config : nullptr;
}

bool RemoteConfigBase::RemoteConfigLoaded() const { return state_->remoteConfigLoaded.load(); }

std::exception_ptr RemoteConfigBase::RemoteLoadFeilException() const {
  std::lock_guard lock(state_->errorMutex);
  return state_->remoteLoadFeilException;
}

std::uint64_t RemoteConfigBase::AddOnConfigBaseLoaded(ConfigBaseListener listener) {
  return state_->onConfigBaseLoaded.Add(std::move(listener));
}

bool RemoteConfigBase::RemoveOnConfigBaseLoaded(std::uint64_t id) { return state_->onConfigBaseLoaded.Remove(id); }

std::shared_ptr<const ExperimentHistory> RemoteConfigBase::experimentHistory() const {
  return state_->experimentHistory;
}

engine::ManualResetEvent& RemoteConfigBase::localLoadDoneEvent() const { return state_->localLoadDoneEvent; }

engine::ManualResetEvent& RemoteConfigBase::loadDoneEvent() const { return state_->loadDoneEvent; }

engine::Task<> RemoteConfigBase::RemoteAttemptTask() const { return state_->attempt; }

void RemoteConfigBase::SetUnexpectedErrorReporter(UnexpectedErrorReporter reporter) {
  std::lock_guard lock(reporterMutex);
  unexpectedErrorReporter = std::move(reporter);
}

const std::string& RemoteConfigBase::configUri() const { return state_->configUri; }

const ConfigType& RemoteConfigBase::configType() const { return *state_->configType; }

}  // namespace zembra
