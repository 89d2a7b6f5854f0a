#pragma once
// Numbers as the readout's page shows them: thousands separators, no
// exponent below 1e9, and as many decimals as the spread they sit in needs.
#include <string>

namespace devserver {

// The decimals that show about three significant digits of `scale` (an
// interval's width, or the value itself); 0 for 100 and above, at most 9.
int DecimalsFor(double scale);
// `v` with `decimals` decimals and thousands separators ("12,345.6"); a
// magnitude of 1e9 or more in scientific form ("1.23e+09").
std::string ReadableNumber(double v, int decimals);
// With a sign, "+1.5" / "−1.5" / "0".
std::string SignedNumber(double v, int decimals);

}  // namespace devserver
