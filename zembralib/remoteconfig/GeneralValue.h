#pragma once
// General values: what a settings document gives for one plain JSON value
// (text, 64-bit integer, 64-bit float, bool, or empty for null), held as a
// JSON value so integers and floats stay apart. Helpers for their kind names
// and their text form.
#include <string>

#include <nlohmann/json.hpp>

namespace zembra {

using GeneralValue = nlohmann::ordered_json;

// The kind of a JSON value as error messages name it: "Object", "Array",
// "Integer", "Float", "String", "Boolean" or "Null".
const char* JsonKindName(const GeneralValue& value);

// Text, integer, float or boolean.
bool IsPlainValue(const GeneralValue& value);

// Whether `weight` is one an alternative may have: not negative, and finite
// once rounded to the 32-bit float it is kept as (3.4028235e38 is, as the
// shortest text of the largest float).
bool IsUsableWeight(double weight);

// The text form of a value, used for derived experiment names and for the
// experiment choices reported in telemetry: text unchanged, integers in
// decimal, booleans as True and False, floats in the shortest form that
// reads back to the same number (0.5, 2, 0.0001, 1E-05, 1E+15) — the
// library's one text form (ValueTextForm). An empty value has no text form:
// engine::NullReferenceError.
std::string ValueText(const GeneralValue& value);

}  // namespace zembra
