// The readout's statistics against published values: quantiles and tails
// from standard t and chi-square tables, the two worked examples of
// Welch's test in the Wikipedia article "Welch's t-test" (2024), whose
// figures were also checked by Simpson integration of the t density, and
// answers computed by hand from the cited formulas.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tools/devserver/readout/ExperimentStats.h"

namespace devserver {
namespace {

// The estimate of a mean over `xs` (each device's value, denominator 1).
RatioEstimate MeanOf(const std::vector<double>& xs) {
  RatioSums s;
  for (const double x : xs) s.Add(x, 1);
  return *EstimateRatio(s, s.n);
}

const Inference kFixed{Horizon::kFixed, 0.05, 5000};

TEST(ExperimentStats, DistributionsMatchStandardTables) {
  // Two-sided 95% and 99% critical values of t (any statistics textbook's table).
  struct Quantile {
    double p, df, t;
  };
  for (const Quantile q : {Quantile{0.975, 1, 12.706}, {0.975, 2, 4.303}, {0.975, 10, 2.228}, {0.975, 30, 2.042},
                           {0.975, 1000, 1.962}, {0.995, 5, 4.032}, {0.025, 10, -2.228}}) {
    EXPECT_NEAR(StudentTQuantile(q.p, q.df), q.t, 0.0006) << "p=" << q.p << " df=" << q.df;
    EXPECT_NEAR(StudentTCdf(q.t, q.df), q.p, 0.0001) << "df=" << q.df;
  }
  // Closed forms: df 1 is the Cauchy distribution; for df 2,
  // P(T <= t) = 1/2 + t / (2 sqrt(2 + t^2)).
  EXPECT_NEAR(StudentTCdf(1, 1), 0.75, 1e-12);
  EXPECT_NEAR(StudentTCdf(2, 2), 0.5 + 2 / (2 * std::sqrt(6.0)), 1e-12);
  EXPECT_NEAR(StudentTTwoSided(0, 7), 1, 1e-12);
  // Upper critical values of chi-square.
  struct Chi {
    double x, k, p;
  };
  for (const Chi c : {Chi{3.841, 1, 0.05}, {10.828, 1, 0.001}, {9.488, 4, 0.05}, {18.467, 4, 0.001},
                      {124.342, 100, 0.05}}) {
    EXPECT_NEAR(ChiSquareSurvival(c.x, c.k), c.p, c.p * 0.002) << "x=" << c.x << " k=" << c.k;
  }
  EXPECT_EQ(ChiSquareSurvival(0, 3), 1);
}

TEST(ExperimentStats, FixedHorizonDifferenceIsWelchsTestOfTheWorkedExamples) {
  // Equal sizes, similar variances: t = -2.46, df = 24.99, p = 0.021.
  const auto a1 = MeanOf({27.5, 21.0, 19.0, 23.6, 17.0, 17.9, 16.9, 20.1, 21.9, 22.6, 23.1, 19.6, 19.0, 21.7, 21.4});
  const auto a2 = MeanOf({27.1, 22.0, 20.8, 23.4, 23.4, 23.5, 25.8, 22.0, 24.8, 20.2, 21.9, 22.1, 22.9, 20.5, 24.4});
  const auto r1 = CompareEstimates(a1, a2, kFixed);
  ASSERT_TRUE(r1);
  EXPECT_NEAR(r1->diff, -2.1667, 0.0001);
  EXPECT_NEAR(r1->pValue, 0.021378, 0.00001);
  EXPECT_LT(r1->high, 0);
  // Unequal sizes and variances, where a pooled variance would say p = 0.036:
  // t = -1.57, df = 9.90, p = 0.149; the interval is diff ± t(0.975, 9.90) se.
  const auto b1 = MeanOf({17.2, 20.9, 22.6, 18.1, 21.7, 21.4, 23.5, 24.2, 14.7, 21.8});
  const auto b2 = MeanOf({21.5, 22.8, 21.0, 23.0, 21.6, 23.6, 22.5, 20.7, 23.4, 21.8,
                          20.7, 21.7, 21.5, 22.5, 23.6, 21.5, 22.5, 23.5, 21.5, 21.8});
  const auto r2 = CompareEstimates(b1, b2, kFixed);
  ASSERT_TRUE(r2);
  EXPECT_NEAR(r2->pValue, 0.148842, 0.00001);
  const double se = r2->diff / -1.5654;
  EXPECT_NEAR(r2->high - r2->diff, StudentTQuantile(0.975, 9.9047) * se, 1e-3);

  // One device, or an arm whose devices all have one value (rare errors:
  // every device 0), proves nothing: no comparison, no interval.
  EXPECT_FALSE(CompareEstimates(MeanOf({1}), a2, kFixed));
  EXPECT_FALSE(CompareEstimates(MeanOf({0, 0, 0, 0, 0}), MeanOf({0, 1, 0, 0}), kFixed));
  EXPECT_FALSE(EstimateInterval(MeanOf({3, 3, 3}), kFixed));
  EXPECT_TRUE(MeanOf({3, 3, 3}).constant());
}

TEST(ExperimentStats, KnownAnswersOfTheIntervals) {
  // The t interval of a mean: 1..5 has mean 3, sd sqrt(2.5): 3 ± 2.776445 · sqrt(0.5)
  // (t(0.975, 4) from the table).
  const auto m = EstimateInterval(MeanOf({1, 2, 3, 4, 5}), kFixed);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->low, 3 - 2.776445 * std::sqrt(0.5), 1e-5);

  // The delta-method variance of a ratio (Deng, Knoblich, Lu, KDD 2018,
  // eq. 2: Var(X/Y) = (s_x^2/m_y^2 - 2 m_x s_xy/m_y^3 + m_x^2 s_y^2/m_y^4) / n),
  // by hand for devices (x, y) = (2, 1), (3, 2), (0, 0), (7, 3): m_x = 3,
  // m_y = 1.5, s_x^2 = 26/3, s_y^2 = 5/3, s_xy = 11/3, n = 4:
  // (3.851852 - 6.518519 + 2.962963) / 4 = 0.0740741 = 2/27. The device
  // without a denominator stays in.
  RatioSums ratio;
  for (const auto& [x, y] : {std::pair{2.0, 1.0}, {3.0, 2.0}, {0.0, 0.0}, {7.0, 3.0}}) ratio.Add(x, y);
  EXPECT_EQ(ratio.n, 3);
  const auto r = EstimateRatio(ratio, 4);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->value, 2);
  EXPECT_NEAR(r->variance, 2.0 / 27, 1e-15);
  // A device taken away leaves what the others give.
  ratio.Add(7, 3, -1);
  EXPECT_NEAR(EstimateRatio(ratio, 3)->value, 5.0 / 3, 1e-15);

  // One sequential interval (Waudby-Smith et al. 2023, Theorem 2.2), by
  // hand: variance 4, N = 2000, tuned for n* = 5000 at alpha 0.05:
  // rho^2 = (5.991465 + ln 6.991465) / 5000 = 0.00158723, N rho^2 = 3.174462,
  // half-width = sqrt(4 · 2 · 4.174462/3.174462 · ln(sqrt(4.174462)/0.05))
  // = sqrt(10.52004 · 3.710227) = 6.24756.
  EXPECT_NEAR(SequentialHalfWidth(4, 2000, 0.05, 5000), 6.24756, 1e-4);
  // Its p-value for a difference of 5: sqrt(4.174462) · exp(-25 · 3.174462 / (8 · 4.174462)) = 0.189777.
  EXPECT_NEAR(SequentialPValue(5, 4, 2000, 5000), 0.189777, 1e-5);
  // p < alpha exactly where the interval leaves 0 out.
  const double w = SequentialHalfWidth(4, 2000, 0.05, 5000);
  EXPECT_LT(SequentialPValue(w * 1.0001, 4, 2000, 5000), 0.05);
  EXPECT_GT(SequentialPValue(w * 0.9999, 4, 2000, 5000), 0.05);
  // It is wider than the fixed-horizon interval (1.96 · 2) at every size.
  for (const double n : {10.0, 1000.0, 5000.0, 1e6}) EXPECT_GT(SequentialHalfWidth(4, n, 0.05, 5000), 1.96 * 2);

  // Holm (1979), by hand: p = 0.01, 0.04, 0.03, 0.005 sorted 0.005, 0.01, 0.03, 0.04
  // times 4, 3, 2, 1 = 0.02, 0.03, 0.06, 0.04 → running maximum 0.02, 0.03, 0.06, 0.06.
  const auto holm = HolmAdjusted({0.01, 0.04, 0.03, 0.005});
  const std::vector<double> expected{0.03, 0.06, 0.06, 0.02};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(holm[i], expected[i], 1e-12) << i;

  // Devices per arm: 2 (1.959964 + 0.841621)^2 · 100 / 1^2 = 1569.78.
  EXPECT_NEAR(DevicesPerArmToDetect(100, 1), 1569.78, 0.01);
  EXPECT_NEAR(NormalQuantile(0.975), 1.959964, 1e-6);
}

TEST(ExperimentStats, LargeValuesKeepTheirSpreadWhenDevicesComeAndGo) {
  // Scores of 1e7 ± 30, each device's value replaced several times as its
  // beacons arrive (taken out, put in again): the variance is the
  // two-pass variance of the final values.
  std::mt19937_64 rng(11);
  std::normal_distribution<double> noise(0, 30);
  RatioSums s;
  std::vector<std::pair<double, double>> finals;
  for (int d = 0; d < 2000; ++d) {
    double x = 0, y = 0;
    for (int round = 0; round < 4; ++round) {
      if (round > 0) s.Add(x, y, -1);
      x += std::round(1e7 + noise(rng));
      y += 1;
      s.Add(x, y, +1);
    }
    finals.emplace_back(x, y);
  }
  const auto e = EstimateRatio(s, 2000);
  ASSERT_TRUE(e);
  double sx = 0, sy = 0;
  for (const auto& [x, y] : finals) {
    sx += x;
    sy += y;
  }
  const double r = sx / sy;
  double zz = 0;
  for (const auto& [x, y] : finals) zz += (x - r * y) * (x - r * y);
  const double twoPass = zz / 1999 / (2000 * (sy / 2000) * (sy / 2000));
  EXPECT_NEAR(e->variance, twoPass, twoPass * 1e-6);
}

TEST(ExperimentStats, SampleRatioCheck) {
  struct Case {
    std::vector<std::int64_t> observed;
    std::vector<double> weights;
    bool flagged;
  };
  for (const Case& c : std::vector<Case>{
           {{140, 60}, {1, 1}, true},         // 70/30 of a 1:1 experiment
           {{70, 30}, {1, 1}, true},          // chi2 = 16 → p = 6.3e-5
           {{208, 192}, {1, 1}, false},       // 52/48 of 400
           {{300, 100}, {3, 1}, false},       // exactly as weighted
           {{100, 100, 100}, {1, 1, 2}, true},
           {{100, 100, 3}, {1, 1, 0}, true},  // devices in an arm of weight 0
       }) {
    const auto p = SampleRatioPValue(c.observed, c.weights);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p < 0.001, c.flagged) << c.observed[0] << "/" << c.observed[1] << " p=" << *p;
  }
  // chi2 = 0.64 with 1 df: p = 0.4237 (1 - erf(0.8 / sqrt 2)).
  EXPECT_NEAR(*SampleRatioPValue({208, 192}, {1, 1}), 0.423711, 1e-5);
  EXPECT_FALSE(SampleRatioPValue({10}, {1}));
  EXPECT_FALSE(SampleRatioPValue({0, 0}, {1, 1}));
}

}  // namespace
}  // namespace devserver
