#include "tests/chaos/Numbering.h"

#include <algorithm>
#include <optional>

namespace chaos {

namespace {

// A kill window: the numbers from `first` up to the next run's first, of
// which at most `allowance` may be missing.
struct Window {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::int64_t allowance = 0;
};

}  // namespace

NumberingVerdict CheckNumbering(const std::vector<RunNumbers>& runs, std::int64_t allowancePerKill) {
  NumberingVerdict verdict;
  std::vector<std::int64_t> present;
  std::vector<Window> windows;
  std::optional<Window> pending;  // opened by killed runs since the last run with numbers
  std::int64_t floor = -1;        // the highest number stored or logged as written so far
  std::int64_t previousHighest = -1;
  std::size_t previousRun = 0;
  bool anyBefore = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RunNumbers& run = runs[r];
    std::optional<std::int64_t> low, high;
    if (!run.numbers.empty()) {
      const auto [lo, hi] = std::minmax_element(run.numbers.begin(), run.numbers.end());
      low = *lo;
      high = *hi;
      if (anyBefore && *lo <= previousHighest) {
        verdict.orderFaults.push_back("run " + std::to_string(r) + " starts at record " + std::to_string(*lo) +
                                      ", not above run " + std::to_string(previousRun) + "'s highest, " +
                                      std::to_string(previousHighest));
      }
      previousHighest = std::max(previousHighest, *hi);
      previousRun = r;
      anyBefore = true;
      present.insert(present.end(), run.numbers.begin(), run.numbers.end());
    }
    if (run.lastWritten >= 0) {
      const std::int64_t firstWritten = run.firstWritten >= 0 ? run.firstWritten : run.lastWritten;
      low = low ? std::min(*low, firstWritten) : firstWritten;
      high = high ? std::max(*high, run.lastWritten) : run.lastWritten;
    }
    if (low) {
      // The run's first number closes the window the kills before it opened.
      if (pending) {
        pending->last = *low - 1;
        windows.push_back(*pending);
        pending.reset();
      }
      floor = std::max(floor, *high);
    }
    if (run.killed) {
      if (!pending) pending = Window{floor + 1, -1, 0};
      pending->allowance += allowancePerKill + run.lostTail;
    }
  }
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  if (present.empty()) return verdict;
  verdict.highest = present.back();

  // The missing numbers, as ranges; the part of each inside a window is the
  // kill's, up to the window's allowance.
  std::vector<NumberRange> missing;
  std::int64_t expected = 0;
  for (const std::int64_t n : present) {
    if (n > expected) missing.push_back({expected, n - 1});
    expected = n + 1;
  }
  for (Window& w : windows) {
    for (const NumberRange& gap : missing) {
      const std::int64_t from = std::max(gap.first, w.first), to = std::min(gap.last, w.last);
      if (from > to || w.allowance == 0) continue;
      const std::int64_t take = std::min(to - from + 1, w.allowance);
      verdict.killGaps.push_back({from, from + take - 1});
      verdict.killGapNumbers += take;
      w.allowance -= take;
    }
  }
  for (const NumberRange& gap : missing) {
    std::int64_t at = gap.first;
    for (const NumberRange& k : verdict.killGaps) {
      if (k.last < at || k.first > gap.last) continue;
      if (k.first > at) verdict.unexplained.push_back({at, k.first - 1});
      at = k.last + 1;
    }
    if (at <= gap.last) verdict.unexplained.push_back({at, gap.last});
  }
  for (const NumberRange& u : verdict.unexplained) verdict.unexplainedNumbers += u.size();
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
