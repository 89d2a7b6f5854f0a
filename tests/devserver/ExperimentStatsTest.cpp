// The readout's statistics against published values: quantiles and tails
// from standard t and chi-square tables, and the two worked examples of
// Welch's test in the Wikipedia article "Welch's t-test" (2024), whose
// figures were also checked by Simpson integration of the t density.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tools/devserver/readout/ExperimentStats.h"

namespace devserver {
namespace {

Moments Of(const std::vector<double>& xs) {
  Moments m;
  for (const double x : xs) m.Add(x);
  return m;
}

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

TEST(ExperimentStats, WelchTestMatchesTheWorkedExamples) {
  // Equal sizes, similar variances: t = -2.46, df = 24.99, p = 0.021.
  const Moments a1 = Of({27.5, 21.0, 19.0, 23.6, 17.0, 17.9, 16.9, 20.1, 21.9, 22.6, 23.1, 19.6, 19.0, 21.7, 21.4});
  const Moments a2 = Of({27.1, 22.0, 20.8, 23.4, 23.4, 23.5, 25.8, 22.0, 24.8, 20.2, 21.9, 22.1, 22.9, 20.5, 24.4});
  const auto r1 = WelchTest(a1, a2);
  ASSERT_TRUE(r1);
  EXPECT_NEAR(r1->diff, -2.1667, 0.0001);
  EXPECT_NEAR(r1->t, -2.4554, 0.0001);
  EXPECT_NEAR(r1->df, 24.9885, 0.0001);
  EXPECT_NEAR(r1->pValue, 0.021378, 0.00001);
  // Unequal sizes and variances, where a pooled variance would say p = 0.036:
  // t = -1.57, df = 9.90, p = 0.149.
  const Moments b1 = Of({17.2, 20.9, 22.6, 18.1, 21.7, 21.4, 23.5, 24.2, 14.7, 21.8});
  const Moments b2 = Of({21.5, 22.8, 21.0, 23.0, 21.6, 23.6, 22.5, 20.7, 23.4, 21.8,
                         20.7, 21.7, 21.5, 22.5, 23.6, 21.5, 22.5, 23.5, 21.5, 21.8});
  const auto r2 = WelchTest(b1, b2);
  ASSERT_TRUE(r2);
  EXPECT_NEAR(r2->t, -1.5654, 0.0001);
  EXPECT_NEAR(r2->df, 9.9047, 0.0001);
  EXPECT_NEAR(r2->pValue, 0.148842, 0.00001);
  // The interval is the difference ± t(0.975, df) · se, and excludes 0
  // exactly when p < 0.05.
  const double se = r2->diff / r2->t;
  EXPECT_NEAR(r2->high - r2->diff, StudentTQuantile(0.975, r2->df) * se, 1e-9);
  EXPECT_LT(r2->low, 0);
  EXPECT_GT(r2->high, 0);
  EXPECT_LT(r1->high, 0);

  EXPECT_FALSE(WelchTest(Of({1}), a2));
  const auto same = WelchTest(Of({3, 3, 3}), Of({3, 3}));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pValue, 1);
}

TEST(ExperimentStats, MeanIntervalIsTheTIntervalOverTheSample) {
  // Mean 3, sd sqrt(2.5), n 5: 3 ± 2.776 · 0.7071 (t(0.975, 4) = 2.776).
  const MeanInterval m = MeanWithInterval(Of({1, 2, 3, 4, 5}));
  ASSERT_TRUE(m.mean && m.low && m.high);
  EXPECT_DOUBLE_EQ(*m.mean, 3);
  EXPECT_NEAR(*m.low, 3 - 2.776445 * std::sqrt(0.5), 1e-5);
  EXPECT_NEAR(*m.high, 3 + 2.776445 * std::sqrt(0.5), 1e-5);
  EXPECT_FALSE(MeanWithInterval(Moments{}).mean);
  const MeanInterval one = MeanWithInterval(Of({4}));
  EXPECT_EQ(one.mean, 4);
  EXPECT_FALSE(one.low);
  // Sums kept by subtracting old values may round below zero variance.
  Moments drifted{3, 3e8, 3e16 - 1};
  EXPECT_EQ(drifted.Variance(), 0);
}

TEST(ExperimentStats, NoDifferenceIsRarelySignificantAndARealOneIsFound) {
  // 100 seeded repetitions of 2 arms × 200 devices with skewed per-device
  // values (scores are): at the 5% level about 5 false alarms are expected.
  int quiet = 0, covered = 0;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    std::mt19937_64 rng(seed);
    std::gamma_distribution<double> score(2.0, 50.0);  // mean 100
    Moments a, b;
    for (int i = 0; i < 200; ++i) {
      a.Add(score(rng));
      b.Add(score(rng));
    }
    const auto r = WelchTest(b, a);
    ASSERT_TRUE(r);
    quiet += r->pValue > 0.05;
    covered += r->low <= 0 && 0 <= r->high;
    const MeanInterval m = MeanWithInterval(a);
    EXPECT_LT(*m.low, *m.mean);
  }
  EXPECT_GE(quiet, 90);
  EXPECT_EQ(covered, quiet);  // the interval and the test agree

  std::mt19937_64 rng(7);
  std::normal_distribution<double> control(100, 20), treatment(110, 20);
  Moments a, b;
  for (int i = 0; i < 200; ++i) {
    a.Add(control(rng));
    b.Add(treatment(rng));
  }
  const auto r = WelchTest(b, a);
  ASSERT_TRUE(r);
  EXPECT_LT(r->pValue, 0.01);
  EXPECT_LT(r->low, 10);
  EXPECT_GT(r->high, 10);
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
