#include "zembralib/remoteconfig/GeneralValue.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "engine/core/Errors.h"

namespace zembra {

const char* JsonKindName(const GeneralValue& value) {
  switch (value.type()) {
    case GeneralValue::value_t::object:
      return "Object";
    case GeneralValue::value_t::array:
      return "Array";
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

namespace {

// Lays out the shortest round-trip digits of a number the way a general
// number format does: positional from 0.0001 up to below 1E+15, scientific with
// an upper-case "E", a sign and at least two exponent digits outside.
std::string GeneralFormat(std::string_view scientific) {
  // `scientific` is "-d.ddde+XX" / "de-XX" as std::to_chars gives it.
  std::string out;
  std::size_t pos = 0;
  if (!scientific.empty() && scientific[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  // Trailing zeros carry no information in the shortest form (e.g. "1e+02").
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent > -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

template <class F>
std::string ShortestText(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return GeneralFormat(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

}  // namespace

std::string DoubleText(double value) { return ShortestText(value); }

std::string FloatText(float value) { return ShortestText(value); }

std::string ValueText(const GeneralValue& value) {
  switch (value.type()) {
    case GeneralValue::value_t::string:
      return value.get_ref<const std::string&>();
    case GeneralValue::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case GeneralValue::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case GeneralValue::value_t::number_float:
      return DoubleText(value.get<double>());
    case GeneralValue::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case GeneralValue::value_t::null:
      throw engine::NullReferenceError("An empty value has no text form");
    default:
      return value.dump();
  }
}

}  // namespace zembra
