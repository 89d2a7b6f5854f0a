#pragma once
// The remote configuration: turns the default settings document shipped with
// the game, the cached copy of the settings last fetched and the document
// fetched from the configuration endpoint into one live configuration record,
// and keeps per device the experiment values the device was given.
//
// Construction resolves a first record synchronously from the local copies.
// The remote attempt then runs on its own: the fetched document, when it is
// not older than the settings in effect, is merged and resolved into a
// complete new record off the main thread, and that record is copied into
// the live one by a job on the engine's main-thread queue, so game code that
// reads the record on the main thread never sees it half-written. Listeners
// are told on the main thread too; then the settings and the sticky values
// are stored for the next run. The attempt therefore completes only while
// something runs the main-thread queue (the engine's frame loop; tests call
// engine::MainThread::RunPending()).
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zembralib/engine/tasks/ManualResetEvent.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/OrderedMap.h"

namespace zembra {

// Named here, defined in the library's own headers: the remote document's
// form and the record's data are not part of a game's interface.
struct ConfigData;
struct ConfigSettings;
struct PropValueSetting;
class ExperimentHistory;
// A value of the settings document (GeneralValue.h).
using GeneralValue = nlohmann::ordered_json;

// Query keys of the configuration request, in the order sent.
using RequestAttributes = OrderedMap<std::string>;

class RemoteConfigBase {
 public:
  static constexpr const char* CachedConfigSettingsStorageName = "CachedConfigSettings";
  static constexpr const char* StickyConfigValuesStorageName = "StickyConfigValues";

  // Stickiness of plain values and objects with "value".
  static constexpr bool SingleValuePropsIsStickyDefaultValue = false;
  static constexpr bool SingleValuePropsOverrideStickyDefaultValue = true;
  // Stickiness of arrays and objects with "values".
  static constexpr bool ExperimentPropsIsStickyDefaultValue = true;
  static constexpr bool ExperimentPropsOverrideStickyDefaultValue = false;


  // The time limit of the configuration request.
  static constexpr int RequestTimeoutMs = 5000;

  // Starts the remote attempt on `configUri` (an empty address disables it:
  // the local record stays, as after a failed request), then resolves the
  // first record from the local copies. The library instance
  // (ZembralibInfra::Instance()) must exist. Throws what the local part
  // throws (a missing or unreadable default document, a default document
  // lacking a setting for a field).
  RemoteConfigBase(const ConfigType& configType, std::string configUri);
  virtual ~RemoteConfigBase();
  RemoteConfigBase(const RemoteConfigBase&) = delete;
  RemoteConfigBase& operator=(const RemoteConfigBase&) = delete;

  // --- settings documents and resolution (no instance needed) ---

  // Reads a settings document. Throws the JSON reader's error for text that
  // is not JSON, engine::InvalidDataError for a document of the wrong shape.
  static ConfigSettings ReadSimplifiedConfigSettingsJson(const std::string& configJson);

  // Resolves a record from the default document ("defaultConfig.json" text
  // asset), the cached settings and the sticky values in the data folder.
  static std::shared_ptr<ConfigData> LoadLocalConfigs(const ConfigType& configType);

  // Compares two versions of two to four dot-separated non-negative 32-bit
  // integers; negative, 0 or positive. An absent build or revision is lower
  // than any present one. A missing or malformed version is an
  // engine::FormatError (engine::ArgumentError when it is missing).
  static int CompareVersionStrings(const std::optional<std::string>& semVerA,
                                   const std::optional<std::string>& semVerB);

  // Picks one alternative by weight with the engine's shared random number.
  // One alternative: returned without a draw. An alternative of weight 0 is
  // never picked unless all weights are 0; then the last one is. None:
  // engine::ArgumentError.
  static GeneralValue SelectWeightedRandomValue(const std::vector<PropValueSetting>& propValueSettings);
  // The same pick for a given uniform number r in [0, 1].
  static GeneralValue SelectWeightedValueAt(const std::vector<PropValueSetting>& propValueSettings, float r);

  // Sets every field of the record (data.config when appending, else a new
  // record of `configType`) from the settings in effect, honouring and
  // updating the sticky values and recording experiment choices. A
  // remembered value is kept only while the setting offers it (an
  // alternative of weight above 0 with the same text form); otherwise it is
  // drawn again. A setting with no values keeps its remembered value.
  static void FillConfigObject(const ConfigType& configType, ConfigData& data, bool appendToExistingConfig);

  // --- the instance ---

  // The remote attempt. The constructor starts it; it runs once (a second
  // call is an engine::InvalidOperationError).
  engine::Task<> FetchRemoteConfigs(RequestAttributes requestAttributes);

  // The live record; null only while the local part is still running.
  std::shared_ptr<ConfigBase> GetConfigBase() const;
  // Complete once the remote attempt has finished, successfully or not (at
  // once when it has already).
  engine::Task<std::shared_ptr<ConfigData>> WaitForConfigData() const;
  engine::Task<std::shared_ptr<ConfigBase>> WaitForConfigBase() const;

  // True once the remote attempt finished without an unexpected error,
  // whether or not a document was obtained.
  bool RemoteConfigLoaded() const;
  // The unexpected error of the remote attempt, if any. (RemoteLoadFailException
  // is the same call, spelled correctly; both stay.)
  std::exception_ptr RemoteLoadFeilException() const;
  std::exception_ptr RemoteLoadFailException() const { return RemoteLoadFeilException(); }

  // Raised once, on the main thread, when the remote attempt has finished
  // without an unexpected error. Safe to add and remove from any thread.
  using ConfigBaseListener = std::function<void(const std::shared_ptr<ConfigBase>&)>;
  std::uint64_t AddOnConfigBaseLoaded(ConfigBaseListener listener);
  bool RemoveOnConfigBaseLoaded(std::uint64_t id);

  // The experiments in effect for each record number of this run: the first
  // resolution's from the run's start, the remote document's from the
  // record after it was applied (fields applied at start-up keep their
  // first arm). What the "config" beacon modifier reports. Any thread.
  std::shared_ptr<const ExperimentHistory> experimentHistory() const;

  // Set when the local part of construction has finished.
  engine::ManualResetEvent& localLoadDoneEvent() const;
  // Set when the remote attempt has finished, successfully or not.
  engine::ManualResetEvent& loadDoneEvent() const;
  // The whole remote attempt, storing included: complete once the cached
  // settings and the sticky values have been written (or the attempt failed).
  engine::Task<> RemoteAttemptTask() const;

  // Receives the unexpected errors of remote attempts as the analytics error
  // "Unexpected error while loading remote config" (the telemetry layer
  // installs it; without one they are only logged). Any thread.
  using UnexpectedErrorReporter = std::function<void(const std::string& message, std::exception_ptr error)>;
  static void SetUnexpectedErrorReporter(UnexpectedErrorReporter reporter);

  const std::string& configUri() const;
  const ConfigType& configType() const;

 private:
  struct State;
  static engine::Task<> RunRemoteAttempt(std::shared_ptr<State> state, RequestAttributes requestAttributes);

  std::shared_ptr<State> state_;
};

}  // namespace zembra
