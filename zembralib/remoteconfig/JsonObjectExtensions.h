#pragma once
// Lookups on a parsed JSON object by exact member name. A member present
// with JSON null counts as present: text and general lookups then give
// empty, the others fail as a wrong kind would.
#include <optional>
#include <string>
#include <vector>

#include "zembralib/remoteconfig/GeneralValue.h"

namespace zembra {

class JsonObjectExtensions {
 public:
  // The member's value, or an empty value when absent.
  static GeneralValue GetValueOrDefault(const GeneralValue& jObject, const std::string& propName);

  // The member converted to T (std::optional<std::string>, bool, float or
  // GeneralValue), or `defaultVal` when absent. A member of the wrong kind
  // fails with engine::InvalidDataError naming the member.
  template <class T>
  static T GetValueOrDefault(const GeneralValue& jObject, const std::string& propName, T defaultVal = T{});

  // The items of the member's array, each of which must be a JSON object,
  // or `defaultVal` when absent.
  static std::optional<std::vector<GeneralValue>> GetValuesOrDefault(
      const GeneralValue& jObject, const std::string& propName,
      std::optional<std::vector<GeneralValue>> defaultVal = std::nullopt);
};

template <>
std::optional<std::string> JsonObjectExtensions::GetValueOrDefault(const GeneralValue&, const std::string&,
                                                                   std::optional<std::string>);
template <>
bool JsonObjectExtensions::GetValueOrDefault(const GeneralValue&, const std::string&, bool);
template <>
float JsonObjectExtensions::GetValueOrDefault(const GeneralValue&, const std::string&, float);
template <>
GeneralValue JsonObjectExtensions::GetValueOrDefault(const GeneralValue&, const std::string&, GeneralValue);

}  // namespace zembra
