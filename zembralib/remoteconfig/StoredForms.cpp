/*
 * Converts cached config settings and sticky values to JSON trees and back; reading and writing
 * the files is left to the caller. The writers build each object member by member, and the readers
 * look members up by name, test their kind through the small helpers and throw with the failing
 * entry named in the message. Each reader fills a local result and returns it at the end, so a
 * throw part way leaves the caller with nothing half filled. Members with unknown names are
 * ignored, and no state is shared between calls.
 */
#include "zembralib/remoteconfig/StoredForms.h"

#include <limits>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/JsonRecords.h"

namespace zembra {

namespace {

// Has to throw: callers dereference a pointer right after the null check that leads here, so a
// return would let them read through null.
[[noreturn]] void Malformed(const std::string& what) { throw engine::InvalidDataError(what); }

// Null means the member is absent, while a member holding JSON null gives a real pointer. The
// pointer aims into `object`, so use it only while that object lives unchanged.
const GeneralValue* Find(const GeneralValue& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Adds a member known to be new, without ordered_json's linear search for an
// existing one (the maps written here have unique keys).
void AppendMember(GeneralValue& object, const std::string& name, GeneralValue value) {
  // Goes straight to the list of pairs under the object, so a name already present would appear
  // twice instead of being replaced.
  object.get_ref<GeneralValue::object_t&>().emplace_back(name, std::move(value));
}

void RequireObject(const GeneralValue& json, const std::string& where) {
  if (!json.is_object()) Malformed(where + " must be a JSON object, not " + JsonKindName(json));
}

// An absent value and a null one read alike: {"weight": 1} gives an alternative whose value is
// null.
GeneralValue StoredValue(const GeneralValue& holder, const std::string& where) {
  const GeneralValue* value = Find(holder, "value");
  if (value == nullptr || value->is_null()) return GeneralValue();
  if (!IsPlainValue(*value)) Malformed(where + ": \"value\" must be a plain value, not " + JsonKindName(*value));
  return *value;
}

// There is no default: an absent flag throws just as 0 or the text "true" does.
bool StoredBool(const GeneralValue& holder, const char* name, const std::string& where) {
  const GeneralValue* value = Find(holder, name);
  if (value == nullptr || !value->is_boolean()) Malformed(where + ": \"" + name + "\" must be a boolean");
  return value->get<bool>();
}

// With `nullable`, absent and null both give nullopt. Without it both throw, so the result holds a
// text and may be dereferenced unchecked. A wrong kind, such as 5, throws either way.
std::optional<std::string> StoredText(const GeneralValue& holder, const char* name, const std::string& where,
                                      bool nullable) {
  const GeneralValue* value = Find(holder, name);
  if ((value == nullptr || value->is_null()) && nullable) return std::nullopt;
  if (value == nullptr || !value->is_string()) Malformed(where + ": \"" + name + "\" must be a text");
  return value->get<std::string>();
}

}  // namespace

GeneralValue CachedConfigSettingsToJson(const ConfigSettings& settings) {
  GeneralValue props = GeneralValue::object();
  for (const auto& [name, setting] : settings.propSettings) {
    GeneralValue alternatives = GeneralValue::array();
    for (const PropValueSetting& alternative : setting.propValueSettings) {
      GeneralValue item = GeneralValue::object();
      item["value"] = alternative.value;
      item["weight"] = ValueToJson(alternative.weight);
      alternatives.push_back(std::move(item));
    }
    GeneralValue stored = GeneralValue::object();
    stored["experimentName"] = setting.experimentName;
    stored["isSticky"] = setting.isSticky;
    stored["overrideSticky"] = setting.overrideSticky;
    stored["propValueSettings"] = std::move(alternatives);
    AppendMember(props, name, std::move(stored));
  }
  GeneralValue json = GeneralValue::object();
  // An unset version becomes an explicit null, which the reader turns back into unset.
  json["version"] = settings.version ? GeneralValue(*settings.version) : GeneralValue();
  json["propSettings"] = std::move(props);
  return json;
}

// The first bad entry ends the whole read: one negative weight refuses the document instead of
// dropping that setting.
ConfigSettings CachedConfigSettingsFromJson(const GeneralValue& json) {
  RequireObject(json, "The cached config settings");
  ConfigSettings settings;
  settings.version = StoredText(json, "version", "The cached config settings", true);
  const GeneralValue* props = Find(json, "propSettings");
  // Unlike the version, this member is required; an empty object is accepted and means no
  // settings.
  if (props == nullptr) Malformed("The cached config settings have no \"propSettings\"");
  RequireObject(*props, "\"propSettings\" of the cached config settings");
  for (const auto& [name, stored] : props->items()) {
    // Starts each message about this entry, as in: Cached setting 'speed': "isSticky" must be a
    // boolean.
    const std::string where = "Cached setting '" + name + "'";
    RequireObject(stored, where);
    const GeneralValue* items = Find(stored, "propValueSettings");
    if (items == nullptr || !items->is_array()) Malformed(where + ": \"propValueSettings\" must be an array");
    std::vector<PropValueSetting> alternatives;
    alternatives.reserve(items->size());
    for (const GeneralValue& item : *items) {
      RequireObject(item, where + " alternative");
      const GeneralValue* weight = Find(item, "weight");
      if (weight == nullptr || !weight->is_number()) Malformed(where + ": \"weight\" must be a number");
      if (!IsUsableWeight(weight->get<double>())) {
        Malformed(where + ": \"weight\" must be finite and not negative");
      }
      alternatives.push_back({StoredValue(item, where), static_cast<float>(weight->get<double>())});
    }
    // An empty list is kept as it is: a document may give an experiment no
    // values, and what was stored must read back.
    settings.propSettings.set(
        name, PropSetting::Restored(*StoredText(stored, "experimentName", where, false),
                                    StoredBool(stored, "isSticky", where), StoredBool(stored, "overrideSticky", where),
                                    std::move(alternatives)));
  }
  return settings;
}

GeneralValue StickyValuesToJson(const StickyValues& values) {
  GeneralValue json = GeneralValue::object();
  for (const auto& [name, sticky] : values) {
    GeneralValue stored = GeneralValue::object();
    stored["value"] = sticky.value;
    stored["experimentName"] = sticky.experimentName ? GeneralValue(*sticky.experimentName) : GeneralValue();
    AppendMember(json, name, std::move(stored));
  }
  return json;
}

// The top-level members are the sticky values themselves, with no wrapper around them, so each one
// must be an object. An empty entry such as {"speed": {}} is accepted, with a null value and no
// experiment name.
StickyValues StickyValuesFromJson(const GeneralValue& json) {
  RequireObject(json, "The sticky config values");
  StickyValues values;
  for (const auto& [name, stored] : json.items()) {
    const std::string where = "Sticky value '" + name + "'";
    RequireObject(stored, where);
    values.set(name, StickyPropertyValue{StoredValue(stored, where), StoredText(stored, "experimentName", where, true)});
  }
  return values;
}

}  // namespace zembra
