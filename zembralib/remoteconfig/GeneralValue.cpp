/*
 * Names the kinds of JSON values, checks weights and turns values into text, refusing an empty
 * value where text is required.
 */
#include "zembralib/remoteconfig/GeneralValue.h"

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/QueryString.h"

namespace zembra {

const char* JsonKindName(const GeneralValue& value) {
  switch (value.type()) {
    case GeneralValue::value_t::object:
      return "Object";
    case GeneralValue::value_t::array:
      return "Array";
    // The parser keeps non-negative integers as unsigned and negative ones as signed, so 5 and -5
    // need both cases to share one name.
    case GeneralValue::value_t::number_integer:
    case GeneralValue::value_t::number_unsigned:
      return "Integer";
    case GeneralValue::value_t::number_float:
      return "Float";
    case GeneralValue::value_t::string:
      return "String";
    case GeneralValue::value_t::boolean:
      return "Boolean";
    case GeneralValue::value_t::null:
      return "Null";
    default:
      return "Undefined";
  }
}

bool IsPlainValue(const GeneralValue& value) {
  return value.is_number() || value.is_string() || value.is_boolean();
}

// NaN fails both comparisons and is refused without a test of its own; the bound itself is refused
// too.
bool IsUsableWeight(double weight) {
  // 2^128 - 2^103: from here on, rounding to float gives infinity.
  return weight >= 0 && weight < 0x1.ffffffp127;
}

std::string ValueText(const GeneralValue& value) {
  std::optional<std::string> text = ValueTextForm(value);
  if (!text) throw engine::NullReferenceError("An empty value has no text form");
  return std::move(*text);
}

}  // namespace zembra
