#pragma once
// The record-number check of the chaos test, as a pure function: given the
// numbers each run of one installation left in the store, which gaps the
// product's rules explain and which they do not.
//
// The rules: numbers are handed out from 0, never twice, in the order runs
// ran. A run that is killed leaves one gap, its kill window: from just above
// the highest number it stored or logged as in the outbox file
// (`lastWritten`) to just below the first number of the next run that
// stored or wrote any. What may be missing there is its unused reservation,
// at most `allowancePerKill` numbers, and the group the writer had numbered
// but not yet written (the reservation is extended before the group is
// written), which the caller bounds (`lostTail`). A killed run that left
// nothing passes its window on, so a window may add up the allowances of
// every killed run since the last run with numbers. Any other missing number
// is a loss, which only a "telemetry.lost" report can account for (those
// count beacons, not numbers, so the caller compares totals).
#include <cstdint>
#include <string>
#include <vector>

namespace chaos {

struct RunNumbers {
  bool killed = false;
  std::vector<std::int64_t> numbers;  // present in the store, or refused knowingly
  std::int64_t lostTail = 0;          // killed: beacons its last moments may have lost
  // The highest number the run logged as in the outbox file (-1: none). A
  // kill explains no missing number at or below it.
  std::int64_t lastWritten = -1;
  std::int64_t firstWritten = -1;  // the lowest (-1: lastWritten's)
};

// Inclusive.
struct NumberRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t size() const { return last - first + 1; }
};

struct NumberingVerdict {
  std::int64_t highest = -1;
  std::vector<NumberRange> killGaps;     // the parts explained by a kill
  std::int64_t killGapNumbers = 0;
  std::vector<NumberRange> unexplained;  // missing, and no kill explains it
  std::int64_t unexplainedNumbers = 0;
  std::vector<std::string> orderFaults;  // a run's numbers not above the previous run's
};

// `runs` in the order they ran.
NumberingVerdict CheckNumbering(const std::vector<RunNumbers>& runs, std::int64_t allowancePerKill = 1000);

std::string Describe(const std::vector<NumberRange>& ranges, std::size_t atMost = 10);

}  // namespace chaos
