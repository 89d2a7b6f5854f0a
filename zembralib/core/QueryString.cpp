/*
 * Turns text and JSON values into the forms a query string carries. Both public escapers run one
 * byte-wise loop, Escape, and differ only in the punctuation they keep and the case of their hex
 * digits. ValueTextForm picks a text by JSON type and does no escaping, so its result has to pass
 * through an escaper before it goes into a URL.
 */
#include "zembralib/core/QueryString.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zembra {

namespace {

bool IsAsciiAlphaNumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <class KeepFn>
std::string Escape(std::string_view text, KeepFn keep, const char* hexDigits) {
  std::string out;
  // The worst case is three output bytes for one input byte, so the loop never reallocates.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and c >> 4 would index before
    // the digit table. As unsigned, C3 gives digits 12 and 3.
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlphaNumeric(c) || keep(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hexDigits[c >> 4]);
      out.push_back(hexDigits[c & 0x0F]);
    }
  }
  return out;
}

// Shortest round-trip digits, fixed notation for exponents -4..14 and
// "1E+15" / "1E-05" style outside, as the general number format writes them.
std::string GeneralNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back to the same double, at
  // most 24 characters here, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string scientific(buffer, result.ptr);  // like "-1.2345e+06"
  const auto e = scientific.find('e');
  std::string mantissa = scientific.substr(0, e);
  // atoi takes the sign that follows the 'e': "+06" gives 6.
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exponentText[16];
    std::snprintf(exponentText, sizeof(exponentText), "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exponentText;
  }
  if (exponent < 0) {
    // 0.00012 arrives as digits "12" with exponent -4: three zeros go between the point and the
    // digits.
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // 1200 arrives as "12" with exponent 3: four integer digits are needed, so two zeros are
  // appended.
  if (digits.size() <= integerDigits) return out + digits + std::string(integerDigits - digits.size(), '0');
  return out + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

}  // namespace

std::string EscapeUrl(std::string_view text) {
  return Escape(
      text,
      [](unsigned char c) {
        return c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' || c == '~';
      },
      "0123456789abcdef");
}

std::string FormUrlEncode(std::string_view text) {
  return Escape(
      text,
      [](unsigned char c) {
        return c == '-' || c == '_' || c == '.' || c == '!' || c == '*' || c == '(' || c == ')';
      },
      "0123456789ABCDEF");
}

std::optional<std::string> ValueTextForm(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
      return std::nullopt;
    case nlohmann::ordered_json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case nlohmann::ordered_json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // Kept apart from the signed case because values above the signed 64-bit maximum would turn
    // negative there.
    case nlohmann::ordered_json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return GeneralNumberText(value.get<double>());
    default:
      // dump() throws on a nested string that is not valid UTF-8, while a top-level string is
      // returned unchecked.
      return value.dump();
  }
}

}  // namespace zembra
