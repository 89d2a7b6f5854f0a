#pragma once
// Member tables for small records, and the JSON rules that come with them.
//
// A record with a member table (MemberTable.h) converts to and from nlohmann JSON with the library's
// default layout: one member per table entry, under its own name, in table
// order; empty optionals and null pointers as null; maps as objects; enums as
// their integer values; 32-bit floats written in their shortest form (0.1,
// not 0.10000000149011612). Reading sets the members present by name: absent
// members keep what construction gave them, unknown ones are ignored, a JSON
// null read into a string gives the empty string.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/core/MemberTable.h"

namespace zembra {

namespace json_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};

// The double whose shortest text equals the float's shortest text.
double FloatAsDouble(float value);

}  // namespace json_detail

// One value in the library's JSON layout (see above).
template <class V>
nlohmann::ordered_json ValueToJson(const V& value) {
  if constexpr (std::is_same_v<V, float>) {
    return nlohmann::ordered_json(json_detail::FloatAsDouble(value));
  } else if constexpr (json_detail::IsOptional<V>::value) {
    return value ? ValueToJson(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (json_detail::IsSharedPtr<V>::value) {
    return value ? ValueToJson(*value) : nlohmann::ordered_json(nullptr);
  } else {
    return nlohmann::ordered_json(value);
  }
}

// Reads `json` into `value` by the same rules; nlohmann's errors (wrong type,
// out of range) propagate.
template <class V>
void ValueFromJson(const nlohmann::ordered_json& json, V& value) {
  if constexpr (std::is_same_v<V, float>) {
    value = static_cast<float>(json.get<double>());
  } else if constexpr (std::is_same_v<V, std::string>) {
    value = json.is_null() ? std::string() : json.get<std::string>();
  } else if constexpr (json_detail::IsOptional<V>::value) {
    if (json.is_null()) {
      value.reset();
    } else {
      typename V::value_type inner{};
      ValueFromJson(json, inner);
      value = std::move(inner);
    }
  } else if constexpr (json_detail::IsSharedPtr<V>::value) {
    if (json.is_null()) {
      value.reset();
    } else {
      auto inner = std::make_shared<typename V::element_type>();
      ValueFromJson(json, *inner);
      value = std::move(inner);
    }
  } else {
    json.get_to(value);
  }
}

// The record's members as a new JSON object, in table order.
template <HasMemberTable T>
nlohmann::ordered_json MembersToJson(const T& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  std::apply([&](const auto&... member) { ((json[member.name] = ValueToJson(record.*(member.pointer))), ...); },
             T::Members());
  return json;
}

// Sets the members present in `json` (which must be an object, else
// nlohmann's type error).
template <HasMemberTable T>
void MembersFromJson(const nlohmann::ordered_json& json, T& record) {
  if (!json.is_object()) {
    throw nlohmann::ordered_json::type_error::create(302, "type must be object, but is " + std::string(json.type_name()),
                                                     &json);
  }
  std::apply(
      [&](const auto&... member) {
        (
            [&] {
              auto it = json.find(member.name);
              if (it != json.end()) ValueFromJson(*it, record.*(member.pointer));
            }(),
            ...);
      },
      T::Members());
}

}  // namespace zembra

// Every record with a member table is JSON-convertible through it.
namespace nlohmann {
template <class T>
  requires zembra::HasMemberTable<T>
struct adl_serializer<T, void> {
  template <class Json>
  static void to_json(Json& json, const T& record) {
    json = zembra::MembersToJson(record);
  }
  template <class Json>
  static void from_json(const Json& json, T& record) {
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
      zembra::MembersFromJson(json, record);
    } else {
      zembra::MembersFromJson(nlohmann::ordered_json(json), record);
    }
  }
};
}  // namespace nlohmann
