#include "tools/devserver/readout/ExperimentStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace devserver {

namespace {

constexpr double kEpsilon = 1e-15;
constexpr double kTiny = 1e-300;

// The continued fraction of I_x(a, b), evaluated by the modified Lentz
// method; it converges quickly for x < (a + 1) / (a + b + 2).
double BetaFraction(double x, double a, double b) {
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double f = d;
  for (int m = 1; m <= 1000; ++m) {
    const double m2 = 2.0 * m;
    // Even step.
    double num = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 + num * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + num / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    f *= d * c;
    // Odd step.
    num = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 + num * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + num / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    f *= step;
    if (std::fabs(step - 1) < kEpsilon) break;
  }
  return f;
}

}  // namespace

double RegularizedBeta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double logFront = std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
  const double front = std::exp(logFront);
  // The symmetry I_x(a, b) = 1 - I_{1-x}(b, a) keeps the fraction in the
  // range where it converges.
  if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(x, a, b) / a;
  return 1 - front * BetaFraction(1 - x, b, a) / b;
}

double UpperRegularizedGamma(double a, double x) {
  if (x <= 0) return 1;
  const double logFront = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1) {
    // The series of the lower function P(a, x).
    double term = 1 / a, sum = term;
    for (int n = 1; n <= 10000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * kEpsilon) break;
    }
    return std::max(0.0, 1 - sum * std::exp(logFront));
  }
  // The continued fraction of Q(a, x), modified Lentz.
  double b = x + 1 - a;
  double c = 1 / kTiny;
  double d = 1 / b;
  double f = d;
  for (int i = 1; i <= 10000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    f *= step;
    if (std::fabs(step - 1) < kEpsilon) break;
  }
  return std::exp(logFront) * f;
}

double StudentTTwoSided(double t, double df) {
  if (std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(t)) return 0;
  return RegularizedBeta(df / (df + t * t), df / 2, 0.5);
}

double StudentTCdf(double t, double df) {
  const double tail = StudentTTwoSided(t, df) / 2;
  return t < 0 ? tail : 1 - tail;
}

double StudentTQuantile(double p, double df) {
  if (p <= 0) return -std::numeric_limits<double>::infinity();
  if (p >= 1) return std::numeric_limits<double>::infinity();
  if (p == 0.5) return 0;
  // Solve for the upper tail q = P(T >= t) with t > 0 by bisection on the
  // monotone two-sided tail; 200 halvings of [0, hi] reach full precision.
  const double q = p < 0.5 ? p : 1 - p;
  double lo = 0, hi = 1;
  while (StudentTTwoSided(hi, df) / 2 > q && hi < 1e300) hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-14 * hi; ++i) {
    const double mid = (lo + hi) / 2;
    if (StudentTTwoSided(mid, df) / 2 > q) lo = mid;
    else hi = mid;
  }
  const double t = (lo + hi) / 2;
  return p < 0.5 ? -t : t;
}

double ChiSquareSurvival(double x, double k) {
  if (x <= 0) return 1;
  return UpperRegularizedGamma(k / 2, x / 2);
}

double Moments::Variance() const {
  if (n < 2) return 0;
  const double nd = static_cast<double>(n);
  const double centred = sumSquares - sum * sum / nd;
  // The sums are kept by adding and subtracting device values, so they carry
  // rounding of the order of 1e-16 of the sum of squares per change; a
  // spread below that noise is no spread.
  if (centred <= 1e-12 * sumSquares) return 0;
  return centred / (nd - 1);
}

MeanInterval MeanWithInterval(const Moments& m, double level) {
  MeanInterval out;
  if (m.n == 0) return out;
  out.mean = m.Mean();
  if (m.n < 2) return out;
  const double half =
      StudentTQuantile(0.5 + level / 2, static_cast<double>(m.n - 1)) * std::sqrt(m.Variance() / static_cast<double>(m.n));
  out.low = *out.mean - half;
  out.high = *out.mean + half;
  return out;
}

std::optional<WelchResult> WelchTest(const Moments& treatment, const Moments& control, double level) {
  if (treatment.n < 2 || control.n < 2) return std::nullopt;
  const double na = static_cast<double>(treatment.n), nb = static_cast<double>(control.n);
  const double va = treatment.Variance() / na, vb = control.Variance() / nb;
  WelchResult r;
  r.diff = treatment.Mean() - control.Mean();
  const double se2 = va + vb;
  if (se2 <= 0) {
    // Both samples constant: the difference is exact.
    r.low = r.high = r.diff;
    r.df = na + nb - 2;
    r.t = r.diff == 0 ? 0 : std::copysign(std::numeric_limits<double>::infinity(), r.diff);
    r.pValue = r.diff == 0 ? 1 : 0;
    return r;
  }
  const double se = std::sqrt(se2);
  r.df = se2 * se2 / (va * va / (na - 1) + vb * vb / (nb - 1));
  r.t = r.diff / se;
  r.pValue = StudentTTwoSided(r.t, r.df);
  const double half = StudentTQuantile(0.5 + level / 2, r.df) * se;
  r.low = r.diff - half;
  r.high = r.diff + half;
  return r;
}

std::optional<double> SampleRatioPValue(const std::vector<std::int64_t>& observed, const std::vector<double>& weights) {
  if (observed.size() != weights.size()) return std::nullopt;
  double total = 0, weightSum = 0;
  int categories = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    total += static_cast<double>(observed[i]);
    if (weights[i] > 0) {
      weightSum += weights[i];
      ++categories;
    }
  }
  if (categories < 2 || total <= 0) return std::nullopt;
  double chi2 = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    if (weights[i] <= 0) {
      if (observed[i] > 0) return 0.0;
      continue;
    }
    const double expected = total * weights[i] / weightSum;
    const double d = static_cast<double>(observed[i]) - expected;
    chi2 += d * d / expected;
  }
  return ChiSquareSurvival(chi2, categories - 1);
}

}  // namespace devserver
