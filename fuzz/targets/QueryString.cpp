// The two URL escapings: each keeps to its alphabet and decodes back to the
// bytes it was given.
#include <string>

#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/core/QueryString.h"

namespace fuzz {

namespace {

int HexValue(char c, bool upper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (upper && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (!upper && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsAlphaNumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Decodes `escaped`, refusing any character outside the escaping's alphabet
// (letters, digits, `kept`, "+" for a space, "%" with two hex digits).
void CheckReversible(std::string_view input, const std::string& escaped, const std::string& kept, bool upperHex,
                     const char* name) {
  std::string decoded;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (IsAlphaNumeric(c) || kept.find(c) != std::string::npos) {
      decoded.push_back(c);
    } else if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%') {
      Check(i + 2 < escaped.size(), std::string(name) + ": '%' without two digits");
      const int hi = HexValue(escaped[i + 1], upperHex), lo = HexValue(escaped[i + 2], upperHex);
      Check(hi >= 0 && lo >= 0, std::string(name) + ": '%' not followed by two hex digits of its case");
      decoded.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      throw PropertyViolation(std::string(name) + ": '" + Excerpt(std::string(1, c)) + "' is outside its alphabet");
    }
  }
  Check(decoded == input, std::string(name) + " does not decode back to its input: " + Excerpt(input));
}

}  // namespace

void QueryString(std::string_view input) {
  CheckReversible(input, zembra::EscapeUrl(input), "()*-._~", false, "EscapeUrl");
  CheckReversible(input, zembra::FormUrlEncode(input), "-_.!*()", true, "FormUrlEncode");
}

}  // namespace fuzz
