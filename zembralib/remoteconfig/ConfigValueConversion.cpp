/*
 * Converts a document value to the type of the record field it sets, or throws an error that names
 * the field. ConvertToFieldType rejects null first and then hands over to one helper per kind of
 * target. Numbers written as text go through ParseNumberText, which is stricter than the numeric
 * route: text must already have the form of the target type, while a float number is rounded into
 * an integer field.
 */
#include "zembralib/remoteconfig/ConfigValueConversion.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "zembralib/engine/core/Errors.h"

namespace zembra {

namespace {

// Text is shown in quotes and other kinds in JSON form, so a message tells '5' from 5.
std::string Describe(const GeneralValue& value) { return value.is_string() ? "'" + value.get<std::string>() + "'" : value.dump(); }

[[noreturn]] void OutOfRange(const GeneralValue& value, ConfigFieldType type, const std::string& field) {
  throw engine::InvalidDataError("Config value " + Describe(value) + " is out of range for property '" + field +
                                 "' of type " + std::string(ToString(type)));
}

[[noreturn]] void NotParsable(const GeneralValue& value, ConfigFieldType type, const std::string& field) {
  throw engine::FormatError("Config value " + Describe(value) + " for property '" + field + "' is not a valid " +
                            std::string(ToString(type)));
}

// Returns a view into `text`, which must outlive it. A "+" before "-" is kept, so that "+-5" fails
// to parse instead of passing as -5.
std::string_view Trimmed(const std::string& text) {
  std::string_view view(text);
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
  // from_chars takes "-" but not "+".
  if (view.size() > 1 && view.front() == '+' && view[1] != '-') view.remove_prefix(1);
  return view;
}

// A text value read as a whole number of type T (surrounding spaces and a
// leading "+" allowed); anything left over is a format error.
template <class T>
T ParseNumberText(const GeneralValue& value, ConfigFieldType type, const std::string& field) {
  const std::string_view text = Trimmed(value.get_ref<const std::string&>());
  T parsed{};
  // from_chars ignores the locale, so "." is the decimal separator on every device.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) OutOfRange(value, type, field);
  // Parsing stops at the first character that does not fit, so "12.5" for an integer field ends at
  // the "." and is a format error, although the number 12.5 is accepted and becomes 12.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) {
    NotParsable(value, type, field);
  }
  // "nan", "inf" and "infinity" are no settings: a NaN input pause would
  // block every tap.
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(parsed)) NotParsable(value, type, field);
  }
  return parsed;
}

// Nearest integer, ties to even, whatever the floating-point rounding mode.
double RoundHalfToEven(double x) {
  // 2.5 gives 2 and 3.5 gives 4; -2.5 has floor -3, which is odd, and gives -2. Infinities and NaN
  // come out as they went in, for the caller's range check to catch.
  const double floor = std::floor(x);
  const double diff = x - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

template <class Int>
Int ToInteger(const GeneralValue& value, ConfigFieldType type, const std::string& field) {
  using Limits = std::numeric_limits<Int>;
  switch (value.type()) {
    case GeneralValue::value_t::number_integer: {
      const std::int64_t v = value.get<std::int64_t>();
      if (v < Limits::min() || v > Limits::max()) OutOfRange(value, type, field);
      return static_cast<Int>(v);
    }
    case GeneralValue::value_t::number_unsigned: {
      const std::uint64_t v = value.get<std::uint64_t>();
      // Compared as unsigned, since converting the value to a signed type first could turn a huge
      // one negative.
      if (v > static_cast<std::uint64_t>(Limits::max())) OutOfRange(value, type, field);
      return static_cast<Int>(v);
    }
    case GeneralValue::value_t::number_float: {
      // The range is checked after rounding: for a 32-bit field 2147483647.4 rounds down and fits,
      // while 2147483647.5 becomes 2147483648 and is out of range.
      const double rounded = RoundHalfToEven(value.get<double>());
      // The bounds are exact powers of two, so the comparisons are exact;
      // NaN fails both.
      if (!(rounded >= static_cast<double>(Limits::min()) && rounded < -static_cast<double>(Limits::min()))) {
        OutOfRange(value, type, field);
      }
      return static_cast<Int>(rounded);
    }
    case GeneralValue::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case GeneralValue::value_t::string:
      return ParseNumberText<Int>(value, type, field);
    default:
      // Reached by arrays and objects; null was already turned away by ConvertToFieldType.
      NotParsable(value, type, field);
  }
}

double ToDouble(const GeneralValue& value, ConfigFieldType type, const std::string& field) {
  switch (value.type()) {
    case GeneralValue::value_t::number_integer:
    case GeneralValue::value_t::number_unsigned:
    case GeneralValue::value_t::number_float:
      // Whole numbers beyond 2^53 may lose their last digits here, without an error.
      return value.get<double>();
    case GeneralValue::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case GeneralValue::value_t::string:
      return ParseNumberText<double>(value, type, field);
    default:
      NotParsable(value, type, field);
  }
}

bool ToBool(const GeneralValue& value, ConfigFieldType type, const std::string& field) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  // Only the two words count as text: "1" is a format error, though the number 1 is true.
  if (value.is_string()) {
    std::string lower(Trimmed(value.get_ref<const std::string&>()));
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true") return true;
    if (lower == "false") return false;
  }
  NotParsable(value, type, field);
}

}  // namespace

ConfigValue ConvertToFieldType(const GeneralValue& value, ConfigFieldType type, const std::string& fieldName) {
  if (value.is_null()) {
    throw engine::NullReferenceError("Config value for property '" + fieldName + "' is empty");
  }
  switch (type) {
    case ConfigFieldType::String:
      return ValueText(value);
    case ConfigFieldType::Bool:
      return ToBool(value, type, fieldName);
    case ConfigFieldType::Int:
      return ToInteger<std::int32_t>(value, type, fieldName);
    case ConfigFieldType::Long:
      return ToInteger<std::int64_t>(value, type, fieldName);
    case ConfigFieldType::Double:
      return ToDouble(value, type, fieldName);
    case ConfigFieldType::Float: {
      const double wide = ToDouble(value, type, fieldName);
      // Narrowing a finite double beyond float's range is undefined, so 1e39 is reported instead
      // of converted.
      if (std::isfinite(wide) && std::abs(wide) > std::numeric_limits<float>::max()) {
        OutOfRange(value, type, fieldName);
      }
      return static_cast<float>(wide);
    }
  }
  // Reached only if `type` holds a value that is none of the enumerators handled above.
  throw engine::ArgumentError("Unknown config field type for property '" + fieldName + "'");
}

}  // namespace zembra
