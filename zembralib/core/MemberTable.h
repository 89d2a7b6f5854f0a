#pragma once
// A small record's member table, without the JSON library: what a public
// header needs to name records that convert to JSON, while the conversion
// itself (zembralib/Json.h) stays out of every translation unit that does
// not use it.
//
// A record lists its public members once, in declaration order:
//
//   struct ErrorData {
//     std::string condition;
//     std::string trace;
//     static constexpr auto Members() {
//       return std::make_tuple(zembra::MemberOf("condition", &ErrorData::condition),
//                              zembra::MemberOf("trace", &ErrorData::trace));
//     }
//   };
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace zembra {

class ConfigBase;

template <class Record, class Value>
struct Member {
  const char* name;
  Value Record::*pointer;
};

template <class Record, class Value>
constexpr Member<Record, Value> MemberOf(const char* name, Value Record::*pointer) {
  return {name, pointer};
}

template <class T>
concept HasMemberTable = requires { T::Members(); };

// A record whose public members make a beacon's or an event's data map: one
// with a member table, or a configuration record.
template <class T>
concept PublicMemberRecord = HasMemberTable<T> || std::is_base_of_v<ConfigBase, T>;

// How a record becomes JSON: defined in zembralib/Json.h. A translation unit
// that passes records as data includes it; one that does not is told so at
// compile time ("incomplete type RecordJson<...>"), not at link time.
template <class T>
struct RecordJson;

// The record's public members as a JSON object (a nlohmann::ordered_json).
template <PublicMemberRecord T>
auto RecordToJson(const T& record) {
  return RecordJson<T>::ToJson(record);
}

// The null data of a beacon or an event recorded without a data map: a
// default argument that needs no complete JSON type where it is declared.
const nlohmann::ordered_json& NoJsonData();

}  // namespace zembra
