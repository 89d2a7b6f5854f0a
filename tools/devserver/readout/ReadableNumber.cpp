/*
 * Turns doubles into display text by letting snprintf round the magnitude, then inserting commas
 * and a sign; SignedNumber builds on ReadableNumber and adds only the plus.
 */
#include "tools/devserver/readout/ReadableNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace devserver {

int DecimalsFor(double scale) {
  const double a = std::fabs(scale);
  if (!std::isfinite(a) || a == 0) return 0;
  // A scale of 0.05 has floor(log10) = -2 and gets 4 decimals; 12 gets 1, and 250 gets 0.
  return std::clamp(2 - static_cast<int>(std::floor(std::log10(a))), 0, 9);
}

std::string ReadableNumber(double v, int decimals) {
  if (!std::isfinite(v)) return v != v ? "NaN" : (v > 0 ? "∞" : "−∞");
  char buffer[64];
  if (std::fabs(v) >= 1e9) {
    std::snprintf(buffer, sizeof buffer, "%.3e", v);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(v));
  std::string digits = buffer;
  // Without a decimal point find gives npos, so min makes the whole string the integer part.
  const std::size_t point = std::min(digits.find('.'), digits.size());
  std::string out;
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += digits.substr(point);
  // "-0.00" is 0.
  const bool negative = v < 0 && out.find_first_not_of("0.,") != std::string::npos;
  return negative ? "−" + out : out;
}

std::string SignedNumber(double v, int decimals) {
  const std::string s = ReadableNumber(v, decimals);
  return v > 0 && s.find_first_not_of("0.,") != std::string::npos ? "+" + s : s;
}

}  // namespace devserver
