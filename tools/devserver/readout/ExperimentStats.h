#pragma once
// The statistics of the experiment readout: the t, normal and chi-square
// distributions, an arm's metric as a ratio of sums with its delta-method
// variance, intervals and differences read always-valid (sequential) or at
// a fixed horizon, Holm's correction, the sample size to detect a change,
// and the sample-ratio check. Samples arrive as running sums, which is what
// the store keeps per arm.
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/devserver/readout/WideSum.h"

namespace devserver {

// Regularised incomplete beta function I_x(a, b), for a, b > 0, 0 <= x <= 1.
double RegularizedBeta(double x, double a, double b);
// Upper regularised incomplete gamma function Q(a, x), for a > 0, x >= 0.
double UpperRegularizedGamma(double a, double x);

// P(|T| >= |t|) for Student's t with `df` > 0 degrees of freedom.
double StudentTTwoSided(double t, double df);
// P(T <= t).
double StudentTCdf(double t, double df);
// The t with P(T <= t) = p, for 0 < p < 1.
double StudentTQuantile(double p, double df);
// P(X >= x) for chi-square with `k` > 0 degrees of freedom.
double ChiSquareSurvival(double x, double k);

// The standard normal quantile: the z with P(Z <= z) = p, for 0 < p < 1.
double NormalQuantile(double p);

// One metric's sums over an arm's devices. Each device brings a numerator x
// and a denominator y: a ratio metric (score per round) is sum x / sum y
// over the arm, a metric that is a mean over devices has y = 1. Kept wide
// (WideSum), as devices come and go by adding and subtracting.
struct RatioSums {
  std::int64_t n = 0;  // devices with a value (y > 0)
  WideSum x, xx, y, yy, xy;

  // Adds (`sign` +1) or takes away (-1) one device's pair.
  void Add(double xv, double yv, int sign = 1);
  RatioSums& operator+=(const RatioSums& o);

  // The wide sums by index, as the store keeps them in columns:
  // x, xx, y, yy, xy.
  static constexpr int kParts = 5;
  static constexpr const char* kPartNames[kParts] = {"x", "xx", "y", "yy", "xy"};
  WideSum& part(int i) { return i == 0 ? x : i == 1 ? xx : i == 2 ? y : i == 3 ? yy : xy; }
  const WideSum& part(int i) const { return const_cast<RatioSums*>(this)->part(i); }
};

// An arm's metric: sum x / sum y and the variance of that estimate by the
// delta method (Deng, Knoblich, Lu, "Applying the Delta Method in Metric
// Analytics", KDD 2018, section 2): Var(X/Y) = Var(x - R y) / (N mean(y)^2),
// with R the estimate and N the devices the sums are over.
struct RatioEstimate {
  double value = 0;
  double variance = 0;  // 0: every device has the same value (or one device)
  std::int64_t units = 0;
  bool constant() const { return variance <= 0; }
};
// `units`: the devices the sums are over (n for a mean; every device of the
// arm for a ratio, whose devices without a denominator add 0 to every sum).
// None without devices or with sum y = 0.
std::optional<RatioEstimate> EstimateRatio(const RatioSums& s, std::int64_t units);

// How intervals and p-values are read.
enum class Horizon {
  // Always valid (an asymptotic confidence sequence): the chance of ever
  // showing a false difference stays at alpha however often it is read.
  kSequential,
  // Valid at one look only: a planned size, read once it is reached.
  kFixed,
};
struct Inference {
  Horizon horizon = Horizon::kSequential;
  double alpha = 0.05;
  // The sequential interval is narrowest at this many devices (both arms
  // together for a difference); a setting (see the devserver README).
  double tuningDevices = 5000;
};

struct Interval {
  double low = 0;
  double high = 0;
};
// The interval of one arm's estimate; none for a constant or one-device sample.
std::optional<Interval> EstimateInterval(const RatioEstimate& e, const Inference& how);

// `treatment` against `control`: the difference with its interval and the
// two-sided p-value. None when either side has fewer than 2 devices or no
// spread: a constant arm's mean is not exact, so it proves nothing.
struct Difference {
  double diff = 0;
  double low = 0;
  double high = 0;
  double pValue = 1;
};
std::optional<Difference> CompareEstimates(const RatioEstimate& treatment, const RatioEstimate& control,
                                           const Inference& how);

// The half-width of the sequential interval of an estimate of variance
// `variance` from `units` devices, and the p-value of `diff` under it
// (Waudby-Smith, Arnold, Wu, Howard, Ramdas, "Time-uniform central limit
// theory and asymptotic confidence sequences", 2023, Theorem 2.2, with rho
// tuned as in its section 3.1 for `tuningDevices`).
double SequentialHalfWidth(double variance, double units, double alpha, double tuningDevices);
double SequentialPValue(double diff, double variance, double units, double tuningDevices);

// Holm's step-down adjustment of `p` (Holm 1979): each p-value as large as
// it must be for "adjusted < alpha" to hold the family-wise error at alpha.
std::vector<double> HolmAdjusted(const std::vector<double>& p);

// Devices per arm for a two-sided test at `alpha` with `power` to detect a
// difference `delta` when each device's value has variance `unitVariance`:
// 2 (z(1 - alpha/2) + z(power))^2 unitVariance / delta^2.
double DevicesPerArmToDetect(double unitVariance, double delta, double alpha = 0.05, double power = 0.8);

// The chi-square goodness-of-fit p-value of `observed` counts against
// `weights` (relative; any positive scale). Empty with fewer than two
// categories of positive weight or no observations. A count whose weight is
// 0 makes the split impossible: p-value 0.
std::optional<double> SampleRatioPValue(const std::vector<std::int64_t>& observed, const std::vector<double>& weights);

}  // namespace devserver
