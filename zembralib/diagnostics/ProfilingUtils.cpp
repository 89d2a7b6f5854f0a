/*
 * Gathers the durations of named sections into one shared map, which a flush hands over whole. A
 * profiler handle notes the time when it is built and, when it ends, passes the elapsed
 * milliseconds to AddSectionMeasurement, which adds them to the section's entry under the lock.
 * FlushSections swaps the map for an empty one under the same lock, so a measurement lands either
 * in the statistics taken or in the next ones.
 */
#include "zembralib/diagnostics/ProfilingUtils.h"

#include <algorithm>
#include <limits>
#include <atomic>
#include <mutex>
#include <utility>

#include "zembralib/core/TimeUtils.h"

namespace zembra {

namespace {

std::mutex lockObj;
ProfilingUtils::SectionStats sectionStats;
// Whether anything was measured since the last take: every beacon takes the
// statistics, and most find none, so they need not take the lock.
std::atomic<bool> measured{false};

}  // namespace

ProfilingUtils::SectionProfiler::SectionProfiler(std::string name)
    : name_(std::move(name)), startTimeMs_(TimeUtils::UnixTimeMs()) {}

ProfilingUtils::SectionProfiler::SectionProfiler(SectionProfiler&& other) noexcept
    : name_(std::move(other.name_)), startTimeMs_(other.startTimeMs_), ended_(other.ended_) {
  // The emptied handle must stay silent when it is destroyed, or a moved section would be recorded
  // twice, once under a moved-from name.
  other.moved_ = true;
}

ProfilingUtils::SectionProfiler::~SectionProfiler() {
  if (!moved_ && !ended_) Dispose();
}

void ProfilingUtils::SectionProfiler::Dispose() {
  ended_ = true;
  AddSectionMeasurement(name_, static_cast<std::int32_t>(TimeUtils::UnixTimeMs() - startTimeMs_));
}

ProfilingUtils::SectionProfiler ProfilingUtils::ProfileSection(std::string sectionName) {
  return SectionProfiler(std::move(sectionName));
}

void ProfilingUtils::AddSectionMeasurement(const std::string& name, std::int32_t durationMs) {
  std::lock_guard lock(lockObj);
  measured.store(true, std::memory_order_release);
  // The first measurement inserts {durationMs, 1}; later ones find the entry untouched and add to
  // it: 5 ms, then 7 ms gives {5, 1}, then {12, 2}.
  auto [it, added] = sectionStats.try_emplace(name, std::array<std::int32_t, 2>{durationMs, 1});
  if (!added) {
    // The 32-bit total stops at its limits rather than wrapping into nonsense.
    const std::int64_t total = static_cast<std::int64_t>(it->second[0]) + durationMs;
    it->second[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        total, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    if (it->second[1] < std::numeric_limits<std::int32_t>::max()) it->second[1] += 1;
  }
}

ProfilingUtils::SectionStats ProfilingUtils::FlushSections() {
  SectionStats taken;
  if (!measured.load(std::memory_order_acquire)) return taken;
  std::lock_guard lock(lockObj);
  // Cleared together with the swap, under the lock that writers hold while setting it, so a
  // measurement added afterwards raises the flag again and is not overlooked.
  measured.store(false, std::memory_order_relaxed);
  taken.swap(sectionStats);
  return taken;
}

}  // namespace zembra
