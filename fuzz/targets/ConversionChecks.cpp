/*
 * Runs one parsed value through the library's conversion for each field type and compares the
 * outcomes with the value itself and with one another. Conversions go through Convert, which turns
 * a refusal into an empty optional, so that refusals can be judged as well as results. The double
 * reading is taken first because the float and integer checks are measured against it. A broken
 * property leaves as PropertyViolation, which Convert's handler does not catch.
 */
#include "fuzz/targets/ConversionChecks.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "zembralib/engine/core/Errors.h"
#include "fuzz/targets/FuzzCheck.h"
#include "zembralib/core/JsonRecords.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

using zembra::ConfigFieldType;
using zembra::ConfigValue;
using zembra::GeneralValue;

// The converted value, or none when the conversion was refused with one of
// the library's errors.
template <class T>
std::optional<T> Convert(const GeneralValue& value, ConfigFieldType type) {
  try {
    const ConfigValue converted = zembra::ConvertToFieldType(value, type, "fuzzed");
    const T* typed = std::get_if<T>(&converted);
    Check(typed != nullptr, "conversion gave a value of another type than " + std::string(zembra::ToString(type)));
    return *typed;
  } catch (const engine::Error&) {
    return std::nullopt;
  }
}

std::string Shown(const GeneralValue& value) {
  // Escaping to ASCII and replacing invalid UTF-8 keeps dump from throwing on text it cannot
  // encode, which would hide the property being reported.
  return Excerpt(value.dump(-1, ' ', true, GeneralValue::error_handler_t::replace));
}

template <class Int>
void CheckInteger(const GeneralValue& value, ConfigFieldType type, const std::optional<double>& asDouble) {
  const std::optional<Int> converted = Convert<Int>(value, type);
  const std::string what = std::string(zembra::ToString(type)) + " from " + Shown(value);
  if (value.is_number_float()) {
    const double x = value.get<double>();
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    const double rounded = std::isfinite(x) ? std::nearbyint(x) : x;
    // The upper bound is the negated minimum, a power of two that a double holds exactly; the Long
    // maximum would round up to 2^63 and let that value in. For Int, 2147483647.5 rounds to
    // 2147483648 and must be refused, while -2147483648.5 rounds to -2147483648 and must be
    // accepted.
    const bool fits = std::isfinite(rounded) && rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
                      rounded < -static_cast<double>(std::numeric_limits<Int>::min());
    Check(converted.has_value() == fits, what + ": refused or accepted against its range");
    if (converted) Check(static_cast<double>(*converted) == rounded, what + ": not rounded to the nearest, ties to even");
  } else if (value.is_number_integer() && converted) {
    // Unsigned values are compared as 64-bit unsigned, so a wrapped result shows: 4294967295
    // turned into Int -1 would widen to 2^64 - 1 and differ.
    if (value.is_number_unsigned()) {
      Check(static_cast<std::uint64_t>(*converted) == value.get<std::uint64_t>(), what + ": value changed");
    } else {
      Check(static_cast<std::int64_t>(*converted) == value.get<std::int64_t>(), what + ": value changed");
    }
  } else if (value.is_string() && converted) {
    // Whole-number text is number text too, and both readings agree.
    Check(asDouble.has_value(), what + ": read as a whole number but not as a number");
    // Compared where a double holds every whole number exactly.
    if (std::abs(*asDouble) < 9007199254740992.0 && std::trunc(*asDouble) == *asDouble) {
      Check(static_cast<double>(*converted) == *asDouble, what + ": whole-number and number readings differ");
    }
  }
}

}  // namespace

void CheckConversions(const GeneralValue& value) {
  const std::string shown = Shown(value);
  const std::optional<double> asDouble = Convert<double>(value, ConfigFieldType::Double);
  const std::optional<float> asFloat = Convert<float>(value, ConfigFieldType::Float);

  if (asDouble) {
    Check(std::isfinite(*asDouble), "Double from " + shown + " is not finite");
    // The library's text form of the number reads back as the same number.
    const std::string text = zembra::ValueText(GeneralValue(*asDouble));
    const std::optional<double> back = Convert<double>(GeneralValue(text), ConfigFieldType::Double);
    // The sign bit is compared separately because -0.0 == 0.0 holds, so a lost minus sign would
    // otherwise pass.
    Check(back && *back == *asDouble && std::signbit(*back) == std::signbit(*asDouble),
          "the text form '" + text + "' of Double " + shown + " does not read back as the same number");
  }
  if (asFloat) {
    Check(std::isfinite(*asFloat), "Float from " + shown + " is not finite");
    // A float reading requires a double reading too, and must equal that double narrowed to float.
    Check(asDouble && static_cast<float>(*asDouble) == *asFloat, "Float and Double readings of " + shown + " differ");
    // As the stored files write a float field, and back.
    const GeneralValue stored = zembra::ValueToJson(*asFloat);
    const std::optional<float> back = Convert<float>(GeneralValue(zembra::ValueText(stored)), ConfigFieldType::Float);
    Check(back && *back == *asFloat, "the text form of Float " + shown + " does not read back as the same float");
  } else if (asDouble) {
    // Only magnitude excuses refusing Float when Double was accepted: 1e39 exceeds the float
    // maximum of about 3.4e38, whereas a refused 1.5 is a violation.
    Check(std::abs(*asDouble) > std::numeric_limits<float>::max(), "Float from " + shown + " refused within range");
  }

  CheckInteger<std::int32_t>(value, ConfigFieldType::Int, asDouble);
  CheckInteger<std::int64_t>(value, ConfigFieldType::Long, asDouble);

  const std::optional<bool> asBool = Convert<bool>(value, ConfigFieldType::Bool);
  if (value.is_boolean()) {
    Check(asBool == value.get<bool>(), "Bool from " + shown + " changed");
  } else if (value.is_number()) {
    // An empty optional equals neither true nor false, so a refused number fails here as well. 0.5
    // must give true, and -0.0 false.
    Check(asBool == (value.get<double>() != 0), "Bool from " + shown + " is not \"not zero\"");
  }

  const std::optional<std::string> asText = Convert<std::string>(value, ConfigFieldType::String);
  Check(asText.has_value() == !value.is_null(), "String from " + shown + " refused or accepted wrongly");
  // The dereference relies on the check above, which has already thrown if a string value was
  // refused.
  if (value.is_string()) Check(*asText == value.get<std::string>(), "String from " + shown + " changed");
}

}  // namespace fuzz
