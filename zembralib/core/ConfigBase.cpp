/*
 * Implements the base record's own table and type descriptor, and the lookup, copy and JSON export
 * of records. Lookup and export go through the virtual Fields(), so they also serve derived
 * records: each entry's `get` reads its value from the record passed to it. The base's table and
 * descriptor are function-local statics, built on first use and then shared by reference.
 */
#include "zembralib/core/ConfigBase.h"

#include <variant>

#include "zembralib/core/JsonRecords.h"

namespace zembra {

std::string_view ToString(ConfigFieldType type) {
  switch (type) {
    case ConfigFieldType::Bool:
      return "Bool";
    case ConfigFieldType::Int:
      return "Int";
    case ConfigFieldType::Long:
      return "Long";
    case ConfigFieldType::Float:
      return "Float";
    case ConfigFieldType::Double:
      return "Double";
    case ConfigFieldType::String:
      return "String";
  }
  return "Unknown";
}

std::function<nlohmann::ordered_json(const ConfigBase& record)> ConfigFieldGetter(
    std::function<ConfigValue(const ConfigBase& record)> read) {
  return [read = std::move(read)](const ConfigBase& record) {
    return std::visit([](const auto& value) { return ValueToJson(value); }, read(record));
  };
}

ConfigFieldList ExtendFields(const ConfigFieldList& inherited, ConfigFieldList own) {
  // The inherited table is shared, so it is copied; `own` was passed by value, so its entries can
  // be moved.
  ConfigFieldList all = inherited;
  all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return all;
}

const ConfigFieldList& ConfigBase::StaticFields() {
  static const ConfigFieldList fields{
      OptionalConfigFieldOf("ios_app_id", &ConfigBase::ios_app_id, std::string()),
      OptionalConfigFieldOf("session_inactivity_timeout_sec", &ConfigBase::session_inactivity_timeout_sec,
                            kDefaultSessionInactivityTimeoutSec),
  };
  return fields;
}

std::shared_ptr<ConfigBase> ConfigBase::CreateInstance() { return std::make_shared<ConfigBase>(); }

const ConfigType& ConfigBase::Type() {
  static const ConfigType type{"ConfigBase", &ConfigBase::CreateInstance, &ConfigBase::StaticFields};
  return type;
}

void ConfigBase::CopyFrom(const ConfigBase& other) {
  // Descriptors are compared by address, which works because Type() returns one static object. A
  // derived record is refused rather than sliced down to its base fields.
  if (&other.DynamicType() != &Type()) {
    throw engine::ArgumentError("Cannot copy a config record of type " + other.DynamicType().name + " into ConfigBase");
  }
  *this = other;
}

const ConfigField* ConfigBase::FindField(std::string_view name) const {
  for (const ConfigField& field : Fields()) {
    if (field.name == name) {
      // Points into the table itself, so it stays valid only while that table's entries stay in
      // place.
      return &field;
    }
  }
  return nullptr;
}

nlohmann::ordered_json ConfigBase::ToJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const ConfigField& field : Fields()) {
    json[field.name] = field.get(*this);
  }
  return json;
}

}  // namespace zembra
