#pragma once
// The public members of a record as a name -> value map or as a query
// string. A record exposes its members through a member table
// (JsonRecords.h); configuration records through their field table.
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/core/JsonRecords.h"
#include "zembralib/core/MemberTable.h"
#include "zembralib/core/QueryString.h"

namespace zembra {


struct TypeExtensions {
  // A new JSON object: each public member by name, with its current value,
  // in declaration order. C++ records have no separate properties, so the
  // property and field forms read the same member table.
  template <PublicMemberRecord T>
  static nlohmann::ordered_json ObjectPublicPropertiesToDict(const T& obj) {
    return ToDict(obj);
  }
  template <PublicMemberRecord T>
  static nlohmann::ordered_json ObjectPublicFieldsToDict(const T& obj) {
    return ToDict(obj);
  }

  // The members' query string: name=value pairs joined by "&" in
  // declaration order, null members skipped, names as they are and values
  // form-URL encoded.
  template <PublicMemberRecord T>
  static std::string ObjectPublicFieldsToQueryString(const T& obj) {
    std::string query;
    const nlohmann::ordered_json dict = ToDict(obj);
    for (const auto& [name, value] : dict.items()) {
      if (value.is_null()) continue;
      if (!query.empty()) query += '&';
      query += name;
      query += '=';
      if (auto text = ValueTextForm(value)) query += FormUrlEncode(*text);
    }
    return query;
  }

  // The same, given a pointer: no object is an engine::ArgumentError.
  template <PublicMemberRecord T>
  static nlohmann::ordered_json ObjectPublicPropertiesToDict(const T* obj) {
    return ObjectPublicPropertiesToDict(Require(obj));
  }
  template <PublicMemberRecord T>
  static nlohmann::ordered_json ObjectPublicFieldsToDict(const T* obj) {
    return ObjectPublicFieldsToDict(Require(obj));
  }
  template <PublicMemberRecord T>
  static std::string ObjectPublicFieldsToQueryString(const T* obj) {
    return ObjectPublicFieldsToQueryString(Require(obj));
  }

 private:
  template <class T>
  static nlohmann::ordered_json ToDict(const T& obj) {
    if constexpr (std::is_base_of_v<ConfigBase, T>) {
      return obj.ToJson();
    } else {
      return MembersToJson(obj);
    }
  }
  template <class T>
  static const T& Require(const T* obj) {
    if (obj == nullptr) throw engine::ArgumentError("Value cannot be null. (Parameter 'obj')");
    return *obj;
  }
};

template <class T>
struct RecordJson {
  static nlohmann::ordered_json ToJson(const T& record) {
    return TypeExtensions::ObjectPublicPropertiesToDict(record);
  }
};

}  // namespace zembra
