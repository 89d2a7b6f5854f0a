/*
 * Builds property settings and the experiment names that identify them. The public constructor
 * takes a given name or derives one from the property name and its values, while Restored bypasses
 * derivation and stores its arguments unchanged. Derived names consist of ASCII letters, digits
 * and the joining underscores.
 */
#include "zembralib/remoteconfig/ConfigSettings.h"

#include "zembralib/engine/core/Errors.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace zembra {

namespace {

bool IsAsciiAlphaNumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// For "tap_pause" with the texts "a-b" and "c" the name is "tappause_ab_c"; with a single value it
// is just "tappause", and that value is not checked for null.
std::string DeriveExperimentName(const std::string& propName, const std::vector<PropValueSetting>& values) {
  std::string name = PropSetting::StripSpecialChars(propName);
  if (values.size() == 1) return name;
  // "_" and the values joined with "_": an empty list leaves the "_" alone.
  name += '_';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].value.is_null()) {
      throw engine::NullReferenceError("Value " + std::to_string(i) + " of property '" + propName +
                                       "' is missing, so no experiment name can be derived for it");
    }
    if (i > 0) name += '_';
    name += PropSetting::StripSpecialChars(ValueText(values[i].value));
  }
  return name;
}

}  // namespace

PropSetting::PropSetting(const std::string& propName, std::optional<std::string> experimentName, bool isSticky,
                         bool overrideSticky, std::vector<PropValueSetting> propValueSettings)
    : isSticky(isSticky), overrideSticky(overrideSticky), propValueSettings(std::move(propValueSettings)) {
  // Assigned in the body because experimentName is declared before propValueSettings and would be
  // initialised first. The values have been moved into the member by now, so the derivation must
  // read that and not the emptied parameter.
  this->experimentName =
      experimentName ? std::move(*experimentName) : DeriveExperimentName(propName, this->propValueSettings);
}

PropSetting PropSetting::Restored(std::string experimentName, bool isSticky, bool overrideSticky,
                                  std::vector<PropValueSetting> propValueSettings) {
  PropSetting setting;
  setting.experimentName = std::move(experimentName);
  setting.isSticky = isSticky;
  setting.overrideSticky = overrideSticky;
  setting.propValueSettings = std::move(propValueSettings);
  return setting;
}

const std::regex& PropSetting::NonAlphaNumericsRegex() {
  static const std::regex pattern("[^a-zA-Z0-9]");
  return pattern;
}

// The same as replacing NonAlphaNumericsRegex by "", without a regex engine:
// names are derived for every property of every document read.
std::string PropSetting::StripSpecialChars(const std::string& str) {
  std::string out;
  out.reserve(str.size());
  for (char c : str) {
    if (IsAsciiAlphaNumeric(c)) out += c;
  }
  return out;
}

}  // namespace zembra
