/*
 * Builds a field table at run time, so a record can hold settings that no C++ member declares.
 * DeclareFields parses the document, infers one type per setting and replaces the shared table
 * that StaticFields hands out. The getter and setter of each added field reach into the record's
 * `values` map by name.
 */
#include "zembralib/capi/DynamicConfig.h"

#include <optional>

#include "zembralib/core/JsonRecords.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace zembra::capi {

namespace {

// Holds just the base fields until DeclareFields assigns a new list, which invalidates pointers to
// entries obtained earlier.
ConfigFieldList& Table() {
  static ConfigFieldList table = ConfigBase::StaticFields();
  return table;
}

// The one type every value offered for a setting fits; none when they differ.
std::optional<ConfigFieldType> TypeOf(const PropSetting& setting) {
  std::optional<ConfigFieldType> type;
  for (const PropValueSetting& alternative : setting.propValueSettings) {
    const GeneralValue& v = alternative.value;
    ConfigFieldType next;
    // Integers are tested before is_number, which is true for them too.
    if (v.is_boolean()) {
      next = ConfigFieldType::Bool;
    } else if (v.is_number_integer()) {
      next = ConfigFieldType::Long;
    } else if (v.is_number()) {
      next = ConfigFieldType::Double;
    } else if (v.is_string()) {
      next = ConfigFieldType::String;
    } else {
      return std::nullopt;
    }
    // Whole and fractional numbers together read as double.
    if (type && *type != next) {
      const bool numbers = (*type == ConfigFieldType::Long || *type == ConfigFieldType::Double) &&
                           (next == ConfigFieldType::Long || next == ConfigFieldType::Double);
      if (!numbers) return std::nullopt;
      // Offered values 1, 2.5 and 3 give Long, then Double, and stay Double at the 3.
      next = ConfigFieldType::Double;
    }
    type = next;
  }
  return type;
}

ConfigField FieldOf(const std::string& name, ConfigFieldType type) {
  ConfigField field;
  field.name = name;
  field.type = type;
  field.get = [name](const ConfigBase& record) -> nlohmann::ordered_json {
    const auto& values = static_cast<const DynamicConfig&>(record).values;
    const auto it = values.find(name);
    // A setting not yet written to this record reads as JSON null.
    if (it == values.end()) return nullptr;
    return std::visit([](const auto& v) { return ValueToJson(v); }, it->second);
  };
  field.set = [name](ConfigBase& record, const ConfigValue& value) {
    static_cast<DynamicConfig&>(record).values[name] = value;
  };
  return field;
}

}  // namespace

const ConfigFieldList& DynamicConfig::StaticFields() { return Table(); }

void DynamicConfig::DeclareFields(const std::string& defaultDocument) {
  const ConfigSettings settings = RemoteConfigBase::ReadSimplifiedConfigSettingsJson(defaultDocument);
  ConfigFieldList table = ConfigBase::StaticFields();
  for (const auto& [name, setting] : settings.propSettings) {
    bool own = false;
    // Base settings already have entries bound to real members; FindField returns the first match,
    // so a second entry of that name would never be found.
    for (const ConfigField& field : ConfigBase::StaticFields()) own = own || field.name == name;
    if (own) continue;
    if (const std::optional<ConfigFieldType> type = TypeOf(setting)) table.push_back(FieldOf(name, *type));
  }
  Table() = std::move(table);
}

}  // namespace zembra::capi
