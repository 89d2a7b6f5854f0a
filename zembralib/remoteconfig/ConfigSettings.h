#pragma once
// The in-memory form of a settings document: for every property of the
// configuration record, its alternative values with their weights and the
// rules on how long a device keeps the alternative it was given.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/remoteconfig/GeneralValue.h"
#include "zembralib/remoteconfig/OrderedMap.h"

namespace zembra {

// One alternative value of a property and its relative chance.
struct PropValueSetting {
  GeneralValue value;  // converted to the record field's type only when applied
  float weight = 0;    // the weights of a property need not sum to 1

  bool operator==(const PropValueSetting&) const = default;
};

// The setting of one property.
class PropSetting {
 public:
  PropSetting() = default;
  // Derives the experiment name from `propName` and the values when
  // `experimentName` is empty: the stripped property name, followed, unless
  // there is exactly one value, by "_" and the stripped text of every value
  // joined with "_" (engine::NullReferenceError for an empty value there).
  PropSetting(const std::string& propName, std::optional<std::string> experimentName, bool isSticky,
              bool overrideSticky, std::vector<PropValueSetting> propValueSettings);

  // A setting restored from storage: the experiment name is taken as it is.
  static PropSetting Restored(std::string experimentName, bool isSticky, bool overrideSticky,
                              std::vector<PropValueSetting> propValueSettings);

  // The characters experiment names drop: "[^a-zA-Z0-9]".
  static const std::regex& NonAlphaNumericsRegex();

  // Removes every character that is not an ASCII letter or digit.
  static std::string StripSpecialChars(const std::string& str);

  std::string experimentName;
  bool isSticky = false;
  bool overrideSticky = true;
  std::vector<PropValueSetting> propValueSettings;

  bool operator==(const PropSetting&) const = default;
};

// A "_version" that is present but not a text: the document is readable, but
// its version cannot be compared, which is a version error like a malformed
// version text.
struct ConfigVersionError : engine::FormatError {
  using engine::FormatError::FormatError;
};

// One read settings document.
struct ConfigSettings {
  std::optional<std::string> version;  // the document's "_version"
  OrderedMap<PropSetting> propSettings;  // keyed by property name, in document order

  bool operator==(const ConfigSettings&) const = default;
};

}  // namespace zembra
