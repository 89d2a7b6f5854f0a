// The readout's calibration, simulated at the level of each device's
// figures (no HTTP, no store): the arms' sums built as the store keeps
// them, read by the readout as the page reads it, at every daily look.
// Seeded; the seed is printed, and READOUT_CALIBRATION_SEED picks another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>

#include "tools/devserver/readout/ExperimentReadout.h"

namespace devserver {
namespace {

using Rng = std::mt19937_64;

std::uint64_t Seed() {
  static const std::uint64_t seed = [] {
    const char* chosen = std::getenv("READOUT_CALIBRATION_SEED");
    const std::uint64_t s = chosen ? std::strtoull(chosen, nullptr, 10) : 20270103;
    std::cout << "calibration seed " << s << " (READOUT_CALIBRATION_SEED)\n";
    return s;
  }();
  return seed;
}

// Score distributions, each with its mean (for the true difference).
struct Scores {
  const char* name;
  std::function<double(Rng&)> draw;
  double mean;
};
const std::vector<Scores>& Distributions() {
  static const std::vector<Scores> all{
      {"normal", [](Rng& r) { return std::normal_distribution<double>(100, 30)(r); }, 100},
      {"lognormal", [](Rng& r) { return std::lognormal_distribution<double>(4, 1)(r); }, std::exp(4.5)},
      // Pareto, x_m = 10, shape 2.5: mean 2.5 · 10 / 1.5.
      {"pareto", [](Rng& r) { return 10 / std::pow(1 - std::uniform_real_distribution<double>(0, 1)(r), 1 / 2.5); },
       2.5 * 10 / 1.5},
  };
  return all;
}

// One device's figures added to an arm's sums, as the store's pairs are:
// ratio metrics as (numerator, denominator), means as (value, 1).
void AddDevice(ArmAggregate& arm, const Scores& scores, double scoreFactor, Rng& rng) {
  // Rounds 1 to 6, runs 1 to 2, run times, rare errors and frame rates of
  // their own spread: every metric has one, cheaply drawn.
  const std::uint64_t bits = rng();
  const int rounds = 1 + static_cast<int>(bits % 6);
  const int runs = 1 + static_cast<int>((bits >> 8) % 2);
  const double runMs = runs * 30000.0 + static_cast<double>((bits >> 16) % 60000);
  const int errors = (bits >> 40) % 10 == 0 ? 1 : 0;
  const double fps = 50 + static_cast<double>((bits >> 48) % 21);
  double scoreSum = 0;
  for (int i = 0; i < rounds; ++i) scoreSum += scores.draw(rng) * scoreFactor;
  const std::pair<double, double> pairs[kMetricCount] = {{rounds, 1}, {scoreSum, rounds}, {runMs, runs},
                                                         {runs, 1},   {errors, runs},     {fps, 1}};
  for (int m = 0; m < kMetricCount; ++m) arm.metrics[m].Add(pairs[m].first, pairs[m].second);
}

struct Design {
  std::vector<double> weights;  // the control first
  int devices;                  // over the whole run
  int looks;                    // one a day
  double effect = 1;            // the last arm's scores times this
};

// Runs one simulated experiment, calling `look` with the readout of each day.
void Simulate(const Design& d, const Scores& scores, Rng& rng,
              const std::function<void(const ExperimentReadout&)>& look) {
  ServedExperiment served;
  served.primary = Metric::kScorePerRound;
  ExperimentAggregate e;
  e.name = "calibration";
  for (std::size_t a = 0; a < d.weights.size(); ++a) {
    served.arms.emplace_back("arm" + std::to_string(a), d.weights[a]);
    e.arms.push_back({"arm" + std::to_string(a), 0, {}});
  }
  const std::map<std::string, ServedExperiment> document{{"calibration", served}};
  std::discrete_distribution<std::size_t> assign(d.weights.begin(), d.weights.end());
  const ReadoutSettings settings;
  for (int day = 1; day <= d.looks; ++day) {
    const int arriving = d.devices / d.looks;
    for (int i = 0; i < arriving; ++i) {
      const std::size_t a = assign(rng);
      AddDevice(e.arms[a], scores, a + 1 == d.weights.size() ? d.effect : 1, rng);
    }
    look(BuildExperimentReadout({e}, {{"", document}}, settings, 86400000LL * day)[0]);
  }
}

constexpr int kRepetitions = 1000;
// 5% plus 2.6 standard errors of a proportion of 5% over 1,000 repetitions.
constexpr int kMostFalse = 68;

struct Split {
  const char* name;
  std::vector<double> weights;
  int devices;
};
const std::vector<Split> kSplits{{"50/50", {1, 1}, 1000}, {"90/10", {9, 1}, 2000}};

TEST(ReadoutCalibration, ANoDifferenceExperimentReadEveryDayRarelyShowsAWinner) {
  for (const Scores& scores : Distributions()) {
    for (const Split& split : kSplits) {
      Rng rng(Seed());
      int falseWins = 0;
      for (int rep = 0; rep < kRepetitions; ++rep) {
        bool won = false;
        Simulate({split.weights, split.devices, 14}, scores, rng,
                 [&](const ExperimentReadout& r) { won = won || r.status == ExperimentStatus::kWinner; });
        falseWins += won;
      }
      std::cout << scores.name << " " << split.name << ": " << falseWins << " of " << kRepetitions
                << " stopped at a false winner over 14 looks\n";
      EXPECT_LE(falseWins, kMostFalse) << scores.name << " " << split.name;
    }
  }
}

TEST(ReadoutCalibration, FiveArmsAndSixMetricsRarelyStarASecondary) {
  for (const Scores& scores : Distributions()) {
    Rng rng(Seed() + 1);
    int starred = 0, primaryWins = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      bool anyStar = false, won = false;
      Simulate({{1, 1, 1, 1, 1}, 1500, 14}, scores, rng, [&](const ExperimentReadout& r) {
        won = won || r.status == ExperimentStatus::kWinner;
        for (const ArmReadout& a : r.arms) {
          for (int m = 0; m < kMetricCount; ++m) {
            if (static_cast<Metric>(m) != r.primary && a.metrics[m].significant) anyStar = true;
          }
        }
      });
      starred += anyStar;
      primaryWins += won;
    }
    std::cout << scores.name << " 5 arms: " << starred << " with a secondary star, " << primaryWins
              << " with a primary winner, of " << kRepetitions << "\n";
    EXPECT_LE(starred, kMostFalse) << scores.name;
    EXPECT_LE(primaryWins, kMostFalse) << scores.name;
  }
}

TEST(ReadoutCalibration, TheAlwaysValidIntervalCoversAKnownDifferenceAtEveryLook) {
  for (const Scores& scores : Distributions()) {
    for (const Split& split : kSplits) {
      Rng rng(Seed() + 2);
      // Scores 10% higher in the treatment: score per round differs by a
      // tenth of the mean score (rounds are alike in both arms).
      const double truth = 0.1 * scores.mean;
      int covered = 0, found = 0;
      for (int rep = 0; rep < kRepetitions; ++rep) {
        bool always = true;
        bool won = false;
        Simulate({split.weights, split.devices, 14, 1.1}, scores, rng, [&](const ExperimentReadout& r) {
          const auto& d = r.arms[1].metrics[static_cast<int>(Metric::kScorePerRound)].vsControl;
          if (d) always = always && d->low <= truth && truth <= d->high;
          won = won || (r.winner && *r.winner == "arm1");
        });
        covered += always;
        found += won;
      }
      std::cout << scores.name << " " << split.name << ": covered at every look in " << covered << ", winner found in "
                << found << " of " << kRepetitions << "\n";
      EXPECT_GE(covered, kRepetitions - kMostFalse) << scores.name << " " << split.name;
    }
  }
}

}  // namespace
}  // namespace devserver
