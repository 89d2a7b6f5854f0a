#pragma once
// The statistics of the experiment readout: the t distribution (two-sided
// tail and quantile), the chi-square upper tail, the mean of a sample with
// its t interval, Welch's two-sample test and the sample-ratio check. Samples
// arrive as running sums (count, sum, sum of squares), which is what the
// store keeps per arm.
#include <cstdint>
#include <optional>
#include <vector>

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

// A sample held as its running sums.
struct Moments {
  std::int64_t n = 0;
  double sum = 0;
  double sumSquares = 0;

  void Add(double x) {
    ++n;
    sum += x;
    sumSquares += x * x;
  }
  double Mean() const { return sum / static_cast<double>(n); }
  // The unbiased sample variance; needs n >= 2. Never negative, though the
  // sums are kept by adding and subtracting; 0 when the spread is within the
  // rounding of those sums (below 1e-12 of the sum of squares).
  double Variance() const;
};

// A mean with its two-sided interval.
struct MeanInterval {
  std::optional<double> mean;  // none for an empty sample
  std::optional<double> low;   // none for fewer than 2 values
  std::optional<double> high;
};
// `level` is the coverage, e.g. 0.95.
MeanInterval MeanWithInterval(const Moments& m, double level = 0.95);

// Welch's test of `treatment` against `control`: the difference of the
// means (treatment minus control) with its interval, Welch–Satterthwaite
// degrees of freedom and the two-sided p-value. Empty when either sample has
// fewer than 2 values.
struct WelchResult {
  double diff = 0;
  double low = 0;
  double high = 0;
  double t = 0;
  double df = 0;
  double pValue = 1;
};
std::optional<WelchResult> WelchTest(const Moments& treatment, const Moments& control, double level = 0.95);

// The chi-square goodness-of-fit p-value of `observed` counts against
// `weights` (relative; any positive scale). Empty with fewer than two
// categories of positive weight or no observations. A count whose weight is
// 0 makes the split impossible: p-value 0.
std::optional<double> SampleRatioPValue(const std::vector<std::int64_t>& observed, const std::vector<double>& weights);

}  // namespace devserver
