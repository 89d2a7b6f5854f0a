// The two files the remote configuration keeps in the data folder, read by
// their real loaders, and the linear-time JSON reader they use, compared
// with nlohmann's own parser.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/JsonReference.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/StorageUtils.h"
#include "zembralib/remoteconfig/LocalConfigSources.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/remoteconfig/StoredForms.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

using zembra::GeneralValue;
using zembra::RemoteConfigBase;

// Readers refuse nesting deeper than this many containers.
constexpr std::size_t kDepthLimit = zembra::JsonLimits::kDefaultMaxDepth;
// Below this size the member order is compared too: nlohmann's ordered
// parser takes quadratic time in the members of an object.
constexpr std::size_t kOrderedCompareLimit = 16 * 1024;

void CheckReaderAgainstNlohmann(std::string_view input) {
  std::optional<GeneralValue> linear;
  try {
    linear = zembra::ParseOrderedJson(input);
  } catch (const nlohmann::json::exception&) {
  } catch (const engine::Error&) {
  }
  const std::size_t depth = NestingDepth(input);
  if (linear && depth > kDepthLimit) {
    throw PropertyViolation("the JSON reader accepted " + std::to_string(depth) + " levels of nesting");
  }
  const std::optional<nlohmann::json> reference = ReferenceParse<nlohmann::json>(input);
  if (!reference) {
    Check(!linear.has_value(), "the JSON reader accepted what nlohmann refuses: " + Excerpt(input));
    return;
  }
  if (!linear) {
    Check(depth > kDepthLimit / 2, "the JSON reader refused what nlohmann reads: " + Excerpt(input));
    return;
  }
  Check(nlohmann::json(*linear) == *reference, "the JSON reader and nlohmann read different values: " + Excerpt(input));
  if (input.size() <= kOrderedCompareLimit) {
    Check(*linear == nlohmann::ordered_json::parse(input),
          "the JSON reader and nlohmann's ordered parser differ in member order: " + Excerpt(input));
  }
}

// A cached copy that loads is written back as the program writes it and
// loads again unchanged; the same for the sticky values.
void CheckLoaders(std::string_view input) {
  ClearSandbox();
  const std::string cachedFile = std::string(RemoteConfigBase::CachedConfigSettingsStorageName) + ".json";
  const std::string stickyFile = std::string(RemoteConfigBase::StickyConfigValuesStorageName) + ".json";
  WriteSandboxFile(cachedFile, input);
  WriteSandboxFile(stickyFile, input);

  if (const std::optional<zembra::ConfigSettings> cached = zembra::LoadCachedSettings()) {
    zembra::StorageUtils::SaveObjectSync(zembra::CachedConfigSettingsToJson(*cached),
                                         RemoteConfigBase::CachedConfigSettingsStorageName);
    const std::optional<zembra::ConfigSettings> again = zembra::LoadCachedSettings();
    Check(again.has_value(), "a cached copy that loaded is refused once written back: " + Excerpt(input));
    Check(*again == *cached, "a cached copy that loaded reads back different once written back: " + Excerpt(input));
  }

  const zembra::StickyValues sticky = zembra::LoadStickyValues();
  zembra::StorageUtils::SaveObjectSync(zembra::StickyValuesToJson(sticky),
                                       RemoteConfigBase::StickyConfigValuesStorageName);
  Check(zembra::LoadStickyValues() == sticky, "sticky values that loaded read back different: " + Excerpt(input));
  ClearSandbox();
}

}  // namespace

void StoredFiles(std::string_view input) {
  CheckReaderAgainstNlohmann(input);
  CheckLoaders(input);
}

}  // namespace fuzz
