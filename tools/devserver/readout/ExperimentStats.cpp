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

double NormalQuantile(double p) {
  if (p <= 0) return -std::numeric_limits<double>::infinity();
  if (p >= 1) return std::numeric_limits<double>::infinity();
  // Bisection on P(Z <= z) = erfc(-z / sqrt 2) / 2, monotone; [-40, 40]
  // holds every double p.
  double lo = -40, hi = 40;
  for (int i = 0; i < 200 && hi - lo > 1e-15 * std::max(1.0, std::fabs(hi)); ++i) {
    const double mid = (lo + hi) / 2;
    if (std::erfc(-mid / std::sqrt(2.0)) / 2 < p) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

void RatioSums::Add(double xv, double yv, int sign) {
  const double s = sign;
  n += yv > 0 ? sign : 0;
  x += WideSum::Of(s * xv);
  y += WideSum::Of(s * yv);
  xx += WideSum::Product(s * xv, xv);
  yy += WideSum::Product(s * yv, yv);
  xy += WideSum::Product(s * xv, yv);
}

RatioSums& RatioSums::operator+=(const RatioSums& o) {
  n += o.n;
  x += o.x;
  xx += o.xx;
  y += o.y;
  yy += o.yy;
  xy += o.xy;
  return *this;
}

std::optional<RatioEstimate> EstimateRatio(const RatioSums& s, std::int64_t units) {
  const double sy = s.y.value();
  if (units <= 0 || sy == 0) return std::nullopt;
  const double units_d = static_cast<double>(units);
  RatioEstimate e;
  e.units = units;
  e.value = (s.x / sy).value();
  if (units < 2) return e;
  // The spread of z = x - R y over the devices, from the wide sums:
  // sum z^2 - (sum z)^2 / N, each term to about 106 bits, so the centring
  // loses nothing that matters even when R y is 1e7 times the spread.
  const double r = e.value;
  const WideSum z = s.x - s.y * r;
  const WideSum zz = s.xx - s.xy * (2 * r) + (s.yy * r) * r;
  const double centred = (zz - z * (z.value() / units_d)).value();
  // What adding and taking away devices leaves of rounding, far below any
  // real spread (a score of 1e7 ± 1 is 1e-14 of the squares).
  const double noise = 1e-24 * (std::fabs(s.xx.value()) + r * r * std::fabs(s.yy.value()));
  if (centred <= noise) return e;
  const double meanY = sy / units_d;
  e.variance = centred / (units_d - 1) / (units_d * meanY * meanY);
  return e;
}

namespace {

// The tuning of the sequential boundary: rho^2 for which the interval at
// alpha 0.05 is narrowest at `tuningDevices` (Waudby-Smith et al. 2023,
// section 3.1: rho^2 = (-2 ln alpha + ln(-2 ln alpha + 1)) / n*). The same
// rho serves every alpha, so "p < alpha" and "0 outside the interval at
// alpha" always agree.
double RhoSquared(double tuningDevices) {
  const double l = -2 * std::log(0.05);
  return (l + std::log(l + 1)) / std::max(1.0, tuningDevices);
}

}  // namespace

double SequentialHalfWidth(double variance, double units, double alpha, double tuningDevices) {
  // sigma sqrt(2 (N rho^2 + 1) / (N^2 rho^2) ln(sqrt(N rho^2 + 1) / alpha)),
  // with sigma^2 = N variance (the per-device variance).
  const double a = units * RhoSquared(tuningDevices);
  return std::sqrt(variance * 2 * (a + 1) / a * std::log(std::sqrt(a + 1) / alpha));
}

double SequentialPValue(double diff, double variance, double units, double tuningDevices) {
  // The alpha at which `diff` lies on the boundary: the half-width solved
  // for alpha.
  const double a = units * RhoSquared(tuningDevices);
  const double p = std::sqrt(a + 1) * std::exp(-diff * diff * a / (2 * variance * (a + 1)));
  return std::min(1.0, p);
}

std::optional<Interval> EstimateInterval(const RatioEstimate& e, const Inference& how) {
  if (e.units < 2 || e.constant()) return std::nullopt;
  const double n = static_cast<double>(e.units);
  const double half = how.horizon == Horizon::kSequential
                          ? SequentialHalfWidth(e.variance, n, how.alpha, how.tuningDevices)
                          : StudentTQuantile(1 - how.alpha / 2, n - 1) * std::sqrt(e.variance);
  return Interval{e.value - half, e.value + half};
}

std::optional<Difference> CompareEstimates(const RatioEstimate& treatment, const RatioEstimate& control,
                                           const Inference& how) {
  if (treatment.units < 2 || control.units < 2 || treatment.constant() || control.constant()) return std::nullopt;
  const double va = treatment.variance, vb = control.variance;
  const double se2 = va + vb;
  Difference d;
  d.diff = treatment.value - control.value;
  double half = 0;
  if (how.horizon == Horizon::kSequential) {
    const double n = static_cast<double>(treatment.units + control.units);
    half = SequentialHalfWidth(se2, n, how.alpha, how.tuningDevices);
    d.pValue = SequentialPValue(d.diff, se2, n, how.tuningDevices);
  } else {
    // Welch–Satterthwaite degrees of freedom.
    const double na = static_cast<double>(treatment.units), nb = static_cast<double>(control.units);
    const double df = se2 * se2 / (va * va / (na - 1) + vb * vb / (nb - 1));
    half = StudentTQuantile(1 - how.alpha / 2, df) * std::sqrt(se2);
    d.pValue = StudentTTwoSided(d.diff / std::sqrt(se2), df);
  }
  d.low = d.diff - half;
  d.high = d.diff + half;
  return d;
}

std::vector<double> HolmAdjusted(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> out(p.size());
  double running = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const double m = static_cast<double>(order.size() - k);
    running = std::max(running, std::min(1.0, m * p[order[k]]));
    out[order[k]] = running;
  }
  return out;
}

double DevicesPerArmToDetect(double unitVariance, double delta, double alpha, double power) {
  const double z = NormalQuantile(1 - alpha / 2) + NormalQuantile(power);
  return 2 * z * z * unitVariance / (delta * delta);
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
