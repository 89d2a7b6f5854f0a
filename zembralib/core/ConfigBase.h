#pragma once
// The configuration record's base and its member table.
//
// Every tunable value of the game and the library is a public field of a
// record derived from ConfigBase. The remote configuration creates the record
// by type, lists its fields (inherited ones first, then each derived record's
// own, in declaration order) and sets each one by name. The member table is
// how a record exposes those fields: a name, a type tag, a getter that reads
// the field as a general value and a setter that writes it from a value of the
// field's own type (conversion from document values is the caller's job).
//
// A field is also marked with when its reader applies it. Most are read at
// the moment of use, so a value the remote document brings mid-run is in
// effect at once. A field read once when the game starts (a frame rate set
// when the scene starts, the first intro's timing) keeps the value it had
// then until the next run; marking it ConfigApplied::AtStartup lets the
// library report that value, not the merely stored one, as in effect.
//
// A derived record:
//
//   struct Config : zembra::ConfigRecord<Config, zembra::ConfigBase> {
//     std::string game_name;
//     static const zembra::ConfigFieldList& StaticFields() {
//       static const auto fields = zembra::ExtendFields(ConfigBase::StaticFields(), {
//           zembra::ConfigFieldOf("game_name", &Config::game_name),
//           zembra::ConfigFieldOf("frame_rate", &Config::frame_rate, zembra::ConfigApplied::AtStartup),
//       });
//       return fields;
//     }
//   };
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zembralib/engine/core/Errors.h"

namespace zembra {

class ConfigBase;

// The kinds of field a record may declare.
enum class ConfigFieldType { Bool, Int, Long, Float, Double, String };

// "Int", "Long", ... for messages.
std::string_view ToString(ConfigFieldType type);

// A value of exactly one field type; the alternative matches the type tag.
using ConfigValue = std::variant<bool, std::int32_t, std::int64_t, float, double, std::string>;

// The type tag of a C++ field type (only the six types above are allowed).
template <class T>
constexpr ConfigFieldType ConfigFieldTypeOf() {
  if constexpr (std::is_same_v<T, bool>) {
    return ConfigFieldType::Bool;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return ConfigFieldType::Int;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return ConfigFieldType::Long;
  } else if constexpr (std::is_same_v<T, float>) {
    return ConfigFieldType::Float;
  } else if constexpr (std::is_same_v<T, double>) {
    return ConfigFieldType::Double;
  } else {
    static_assert(std::is_same_v<T, std::string>, "a config field must be bool, int32, int64, float, double or string");
    return ConfigFieldType::String;
  }
}

// When a field's value takes effect.
enum class ConfigApplied {
  Live,       // read at each use: a new value is in effect from the moment it is set
  AtStartup,  // read once when the game starts: a new value is in effect from the next run
};

// One public field of a record.
struct ConfigField {
  std::string name;
  ConfigFieldType type;
  ConfigApplied applied = ConfigApplied::Live;
  // The value the field takes when the settings document has no setting for
  // it; none: the setting is required, and a document without it is refused.
  std::optional<ConfigValue> fallback;
  // Reads the field of `record` as a general value (string, integer, float or bool).
  std::function<nlohmann::ordered_json(const ConfigBase& record)> get;
  // Writes the field of `record`. The value must hold the field's own type;
  // any other alternative throws engine::ArgumentError naming the field.
  std::function<void(ConfigBase& record, const ConfigValue& value)> set;
};

using ConfigFieldList = std::vector<ConfigField>;

// A field's getter from a reader of its typed value: the value as JSON,
// floats in their shortest form (0.1f reads as 0.1, not 0.10000000149011612).
// Out of line, so a record's table needs no complete JSON type.
std::function<nlohmann::ordered_json(const ConfigBase& record)> ConfigFieldGetter(
    std::function<ConfigValue(const ConfigBase& record)> read);

// The table entry for the data member `member` of record type `Record`.
// The record passed to get/set must be a `Record` (or derived from it).
template <class Record, class Member>
ConfigField ConfigFieldOf(std::string name, Member Record::*member, ConfigApplied applied = ConfigApplied::Live) {
  ConfigField field;
  field.name = std::move(name);
  field.type = ConfigFieldTypeOf<Member>();
  field.applied = applied;
  field.get = ConfigFieldGetter([member](const ConfigBase& record) {
    return ConfigValue(std::in_place_type<Member>, static_cast<const Record&>(record).*member);
  });
  field.set = [member, fieldName = field.name](ConfigBase& record, const ConfigValue& value) {
    const Member* typed = std::get_if<Member>(&value);
    if (typed == nullptr) {
      throw engine::ArgumentError("Config field '" + fieldName + "' takes a value of type " +
                                  std::string(ToString(ConfigFieldTypeOf<Member>())));
    }
    static_cast<Record&>(record).*member = *typed;
  };
  return field;
}

// The entry for an optional setting: a document without it leaves the field
// at `fallback` (nothing remembered, no experiment).
template <class Record, class Member>
ConfigField OptionalConfigFieldOf(std::string name, Member Record::*member, Member fallback,
                                  ConfigApplied applied = ConfigApplied::Live) {
  ConfigField field = ConfigFieldOf(std::move(name), member, applied);
  field.fallback = ConfigValue(std::move(fallback));
  return field;
}

// The inherited list followed by a derived record's own fields.
ConfigFieldList ExtendFields(const ConfigFieldList& inherited, ConfigFieldList own);

// What the remote configuration needs to know about a record type: its name,
// how to create one (parameterless, nothing set) and its member table.
struct ConfigType {
  std::string name;
  std::shared_ptr<ConfigBase> (*create)();
  const ConfigFieldList& (*fields)();
};

// The library's base record: the settings the library itself reads. Both
// are optional; a document without them gives the defaults below.
//
//   ios_app_id                      ""    the game's App Store id, for the
//                                         game's own use (store links)
//   session_inactivity_timeout_sec  1800  seconds in the background after which
//                                         the next resume starts a new session
//
// A game's own fields (a derived record) are required unless declared with
// OptionalConfigFieldOf.
class ConfigBase {
 public:
  static constexpr std::int32_t kDefaultSessionInactivityTimeoutSec = 1800;

  std::string ios_app_id;
  std::int32_t session_inactivity_timeout_sec = kDefaultSessionInactivityTimeoutSec;

  ConfigBase() = default;
  ConfigBase(const ConfigBase&) = default;
  ConfigBase& operator=(const ConfigBase&) = default;
  virtual ~ConfigBase() = default;

  // This type's table: ConfigBase's own fields.
  static const ConfigFieldList& StaticFields();
  static std::shared_ptr<ConfigBase> CreateInstance();
  static const ConfigType& Type();

  // The table of the record's dynamic type, inherited fields included.
  virtual const ConfigFieldList& Fields() const { return StaticFields(); }
  virtual const ConfigType& DynamicType() const { return Type(); }
  // A new record of the same dynamic type with the same field values.
  virtual std::shared_ptr<ConfigBase> Clone() const { return std::make_shared<ConfigBase>(*this); }
  // Copies every field of `other`, which must have the same dynamic type
  // (else engine::ArgumentError). Used to publish a completed record whole.
  virtual void CopyFrom(const ConfigBase& other);

  // The field called `name`, or nullptr.
  const ConfigField* FindField(std::string_view name) const;
  // The record as a JSON object, one member per field in table order.
  nlohmann::ordered_json ToJson() const;
};

// Base for a record type `Derived` that derives from `Base` (ConfigBase or a
// record derived from it). Supplies the per-type factory, type descriptor,
// clone and whole-record copy; `Derived` supplies `static StaticFields()`.
template <class Derived, class Base = ConfigBase>
class ConfigRecord : public Base {
 public:
  static std::shared_ptr<ConfigBase> CreateInstance() { return std::make_shared<Derived>(); }
  static const ConfigType& Type() {
    static const ConfigType type{TypeName(), &ConfigRecord::CreateInstance, &Derived::StaticFields};
    return type;
  }
  const ConfigFieldList& Fields() const override { return Derived::StaticFields(); }
  const ConfigType& DynamicType() const override { return Type(); }
  std::shared_ptr<ConfigBase> Clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
  void CopyFrom(const ConfigBase& other) override {
    const auto* same = dynamic_cast<const Derived*>(&other);
    if (same == nullptr || &same->DynamicType() != &Type()) {
      throw engine::ArgumentError("Cannot copy a config record of type " + other.DynamicType().name + " into " +
                                  Type().name);
    }
    static_cast<Derived&>(*this) = *same;
  }

 private:
  static std::string TypeName();
};

// The type descriptor of record type T (T::Type()).
template <class T>
const ConfigType& ConfigTypeOf() {
  return T::Type();
}

template <class Derived, class Base>
std::string ConfigRecord<Derived, Base>::TypeName() {
  // Readable without RTTI name demangling: records may override by defining
  // `static constexpr const char* kTypeName`.
  if constexpr (requires { Derived::kTypeName; }) {
    return Derived::kTypeName;
  } else {
    return typeid(Derived).name();
  }
}

}  // namespace zembra
