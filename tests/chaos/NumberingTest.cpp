// The chaos test's accounting of record numbers: which gaps a kill
// explains, and which are losses.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/chaos/Numbering.h"

namespace chaos {
namespace {

// Both ends are inclusive, so Span(0, 9) holds ten numbers. `last` must be at least first - 1,
// which gives an empty vector; anything lower turns into a huge size in the cast.
std::vector<std::int64_t> Span(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> v(static_cast<std::size_t>(last - first + 1));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(Numbering, KillsExplainOneBoundedGapBeforeTheNextRunAndNothingElse) {
  // The runs are filled by position: killed, numbers, lostTail, lastWritten, firstWritten.
  // Reordering the fields of RunNumbers would change what the cases mean.
  const struct {
    const char* name;
    std::vector<RunNumbers> runs;
    // Totals of missing numbers, not of ranges. With a kill after 9 and the next run starting at
    // 1011, 10 to 1010 are missing: the window takes 1000 of them, up to 1009, and leaves 1010
    // unexplained.
    std::int64_t killGap, unexplained;
    std::size_t orderFaults;
  } cases[] = {
      {"runs that quit leave no gap", {{false, Span(0, 9)}, {false, Span(10, 30)}}, 0, 0, 0},
      {"a killed run's reservation before the next run", {{true, Span(0, 9)}, {false, Span(510, 530)}}, 500, 0, 0},
      {"the same gap after a run that quit", {{false, Span(0, 9)}, {false, Span(510, 530)}}, 0, 500, 0},
      {"one number past the allowance", {{true, Span(0, 9)}, {false, Span(1011, 1020)}}, 1000, 1, 0},
      {"the allowance and the beacons of the killed run's last moments",
       {{true, Span(0, 9), 40}, {false, Span(1050, 1060)}}, 1040, 0, 0},
      {"a killed run that left nothing passes its gap on",
       {{true, Span(0, 9)}, {true, {}}, {false, Span(1810, 1820)}}, 1800, 0, 0},
      {"a run that quit and left nothing gives no allowance",
       {{true, Span(0, 9)}, {false, {}}, {false, Span(1810, 1820)}}, 1000, 800, 0},
      {"a hole inside a run is a loss even after a kill",
       {{true, Span(0, 9)}, {false, [] { auto v = Span(100, 120); v.erase(v.begin() + 5); return v; }()}}, 90, 1, 0},
      {"a gap after the last record of a killed run is not its to explain",
       {{false, Span(0, 9)}, {true, Span(20, 30)}}, 0, 10, 0},
      {"a fresh installation starts at 0", {{false, Span(3, 9)}}, 0, 3, 0},
      {"numbers a killed run logged as written are not the kill's to explain",
       {{true, Span(0, 9), 0, 29}, {false, Span(40, 50)}}, 10, 20, 0},
      {"nor those of a killed run that left nothing in the store",
       {{false, Span(0, 9)}, {true, {}, 0, 19}, {false, Span(40, 50)}}, 20, 10, 0},
      {"the window ends where the next run's written numbers begin, even when none of them is stored",
       {{true, Span(0, 9), 0, 9}, {false, {}, 0, 1999, 1000}, {false, Span(2000, 2010)}}, 990, 1000, 0},
      {"numbers that go back across runs", {{false, Span(0, 9)}, {false, Span(5, 20)}}, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses the default allowance of 1000 per kill, on which the expected totals rest.
    const NumberingVerdict v = CheckNumbering(c.runs);
    EXPECT_EQ(v.killGapNumbers, c.killGap) << Describe(v.killGaps);
    EXPECT_EQ(v.unexplainedNumbers, c.unexplained) << Describe(v.unexplained);
    // Numbers present twice are merged before gaps are sought, so runs 0-9 and 5-20 give one order
    // fault and no gap.
    EXPECT_EQ(v.orderFaults.size(), c.orderFaults);
  }
}

}  // namespace
}  // namespace chaos
