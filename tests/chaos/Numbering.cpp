/*
 * Splits the numbers missing from an installation's records into those a kill explains and those
 * nothing explains. CheckNumbering first walks the runs in order, pools their numbers and files
 * the allowance built up by killed runs under the lowest number of the next run with records. It
 * then walks the sorted pool and sets each gap against the allowance filed for the number right
 * after it. Describe turns the resulting ranges into short text for messages.
 */
#include "tests/chaos/Numbering.h"

#include <algorithm>
#include <map>

namespace chaos {

NumberingVerdict CheckNumbering(const std::vector<RunNumbers>& runs, std::int64_t allowancePerKill) {
  NumberingVerdict verdict;
  std::vector<std::int64_t> present;
  // First number of a run that follows killed runs -> the gap it may have just before it.
  std::map<std::int64_t, std::int64_t> allowanceBefore;
  std::int64_t allowance = 0;  // of the killed runs since the last run with numbers
  std::int64_t previousHighest = -1;
  std::size_t previousRun = 0;
  bool anyBefore = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RunNumbers& run = runs[r];
    if (!run.numbers.empty()) {
      const auto [low, high] = std::minmax_element(run.numbers.begin(), run.numbers.end());
      if (anyBefore && *low <= previousHighest) {
        verdict.orderFaults.push_back("run " + std::to_string(r) + " starts at record " + std::to_string(*low) +
                                      ", not above run " + std::to_string(previousRun) + "'s highest, " +
                                      std::to_string(previousHighest));
      }
      if (allowance > 0) allowanceBefore[*low] = allowance;
      previousHighest = std::max(previousHighest, *high);
      previousRun = r;
      anyBefore = true;
      allowance = 0;
      present.insert(present.end(), run.numbers.begin(), run.numbers.end());
    }
    // Added after the block above, so a kill never excuses the gap before its own run. Two killed
    // runs in a row, the second without numbers, carry 2000 plus their lost tails forward.
    if (run.killed) allowance += allowancePerKill + run.lostTail;
  }
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  if (present.empty()) return verdict;
  verdict.highest = present.back();

  // Starting at 0 makes numbers missing before the first record a gap too: a first record of 3
  // leaves 0-2.
  std::int64_t expected = 0;
  for (const std::int64_t n : present) {
    if (n > expected) {
      NumberRange gap{expected, n - 1};
      const auto allowance = allowanceBefore.find(n);
      // The explained part is the upper end of the gap. With 10-1010 missing before 1011 and an
      // allowance of 1000, 11-1010 goes to the kill and 10 stays unexplained.
      const std::int64_t explained = allowance == allowanceBefore.end() ? 0 : std::min(gap.size(), allowance->second);
      if (explained > 0) {
        verdict.killGaps.push_back({n - explained, n - 1});
        verdict.killGapNumbers += explained;
      }
      if (explained < gap.size()) {
        verdict.unexplained.push_back({gap.first, n - explained - 1});
        verdict.unexplainedNumbers += gap.size() - explained;
      }
    }
    expected = n + 1;
  }
  return verdict;
}

std::string Describe(const std::vector<NumberRange>& ranges, std::size_t atMost) {
  std::string out;
  for (std::size_t i = 0; i < ranges.size() && i < atMost; ++i) {
    if (!out.empty()) out += ", ";
    out += ranges[i].first == ranges[i].last ? std::to_string(ranges[i].first)
                                             : std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
  }
  // Twelve ranges with a limit of ten end in "and 2 more".
  if (ranges.size() > atMost) out += " and " + std::to_string(ranges.size() - atMost) + " more";
  return out;
}

}  // namespace chaos
