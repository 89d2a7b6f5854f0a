/*
 * Looks up members of a parsed JSON object and copies them out, with a kind check in the typed
 * lookups. Each lookup goes through one helper that returns a pointer, so an absent member (null
 * pointer) stays apart from a member that holds JSON null. Absence gives the default or an empty
 * value, while a wrong kind ends in one shared error.
 */
#include "zembralib/remoteconfig/JsonObjectExtensions.h"

#include "zembralib/engine/core/Errors.h"

namespace zembra {

namespace {

// The pointer aims into `jObject`, so it holds only while that value lives unchanged. On a value
// that is not an object, find gives end() and the member counts as absent.
const GeneralValue* Member(const GeneralValue& jObject, const std::string& name) {
  auto it = jObject.find(name);
  return it == jObject.end() ? nullptr : &*it;
}

[[noreturn]] void WrongKind(const std::string& name, const char* expected, const GeneralValue& value) {
  throw engine::InvalidDataError("Config member '" + name + "' must be " + expected + ", not " +
                                 JsonKindName(value));
}

}  // namespace

GeneralValue JsonObjectExtensions::GetValueOrDefault(const GeneralValue& jObject, const std::string& propName) {
  const GeneralValue* member = Member(jObject, propName);
  return member ? *member : GeneralValue();
}

template <>
std::optional<std::string> JsonObjectExtensions::GetValueOrDefault(const GeneralValue& jObject,
                                                                   const std::string& propName,
                                                                   std::optional<std::string> defaultVal) {
  const GeneralValue* member = Member(jObject, propName);
  if (!member) return defaultVal;
  // Null wins over the default: with default "x", {"a": null} gives no text for "a", while {}
  // gives "x".
  if (member->is_null()) return std::nullopt;
  if (!member->is_string()) WrongKind(propName, "a text", *member);
  return member->get<std::string>();
}

template <>
bool JsonObjectExtensions::GetValueOrDefault(const GeneralValue& jObject, const std::string& propName,
                                             bool defaultVal) {
  const GeneralValue* member = Member(jObject, propName);
  if (!member) return defaultVal;
  if (!member->is_boolean()) WrongKind(propName, "a boolean", *member);
  return member->get<bool>();
}

template <>
float JsonObjectExtensions::GetValueOrDefault(const GeneralValue& jObject, const std::string& propName,
                                              float defaultVal) {
  const GeneralValue* member = Member(jObject, propName);
  if (!member) return defaultVal;
  // Integers pass as well, so 3 is read as 3.0f.
  if (!member->is_number()) WrongKind(propName, "a number", *member);
  return static_cast<float>(member->get<double>());
}

template <>
GeneralValue JsonObjectExtensions::GetValueOrDefault(const GeneralValue& jObject, const std::string& propName,
                                                     GeneralValue defaultVal) {
  const GeneralValue* member = Member(jObject, propName);
  return member ? *member : defaultVal;
}

std::optional<std::vector<GeneralValue>> JsonObjectExtensions::GetValuesOrDefault(
    const GeneralValue& jObject, const std::string& propName, std::optional<std::vector<GeneralValue>> defaultVal) {
  const GeneralValue* member = Member(jObject, propName);
  if (!member) return defaultVal;
  if (!member->is_array()) WrongKind(propName, "an array", *member);
  // An empty array gives an empty vector rather than the default, so it can be told from an absent
  // member.
  std::vector<GeneralValue> items;
  items.reserve(member->size());
  for (const GeneralValue& item : *member) {
    // One bad item fails the whole list: [{}, 5] throws with "must be an array of objects, not
    // Integer".
    if (!item.is_object()) WrongKind(propName, "an array of objects", item);
    items.push_back(item);
  }
  return items;
}

}  // namespace zembra
