#pragma once
// A sum carried in two doubles (hi + lo, "double-double"): about 106 bits,
// so sums of squares of 53-bit values, and differences of such sums, keep
// every digit that a plain double would round away. The arms' sums are kept
// this way because each device's arrival takes its old contribution out and
// puts its new one in; in plain doubles scores near 1e7 lose their spread.
//
// Algorithms: TwoSum (Knuth, TAOCP vol. 2, 4.2.2) and TwoProduct by fused
// multiply-add (Ogita, Rump, Oishi, "Accurate sum and dot product", SIAM J.
// Sci. Comput. 26(6), 2005).
#include <cmath>

namespace devserver {

struct WideSum {
  double hi = 0;
  double lo = 0;

  static WideSum Of(double v) { return {v, 0}; }
  // The exact product of two doubles.
  static WideSum Product(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
  }

  WideSum& operator+=(const WideSum& o) {
    const double s = hi + o.hi;
    const double back = s - hi;
    const double err = (hi - (s - back)) + (o.hi - back);
    const double low = lo + o.lo + err;
    hi = s + low;
    lo = low - (hi - s);
    return *this;
  }
  WideSum operator-() const { return {-hi, -lo}; }
  WideSum& operator-=(const WideSum& o) { return *this += -o; }
  friend WideSum operator+(WideSum a, const WideSum& b) { return a += b; }
  friend WideSum operator-(WideSum a, const WideSum& b) { return a -= b; }
  // A wide value times a double, to about 106 bits.
  friend WideSum operator*(const WideSum& a, double b) {
    WideSum p = Product(a.hi, b);
    p += Of(a.lo * b);
    return p;
  }
  // A wide value divided by a double, to about 106 bits.
  friend WideSum operator/(const WideSum& a, double b) {
    const double q = a.hi / b;
    WideSum rest = a - Product(q, b);
    return WideSum::Of(q) + Of(rest.hi / b);
  }

  double value() const { return hi + lo; }
};

}  // namespace devserver
