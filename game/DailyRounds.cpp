/*
 * Keeps one day's tally as two stored integers, a day and a count; the count holds only while the
 * stored day equals the one asked for.
 */
#include "game/DailyRounds.h"

#include <ctime>
#include <limits>

#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/EngineAlias.h"

std::int32_t DailyRounds::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::int32_t DailyRounds::Count(std::int32_t day) {
  if (engine::PlayerPrefs::GetInt(kDayKey, 0) != day) return 0;
  // A stored count below zero (a damaged file) counts as none.
  const std::int32_t count = engine::PlayerPrefs::GetInt(kCountKey, 0);
  return count > 0 ? count : 0;
}

std::int32_t DailyRounds::Record(std::int32_t day) {
  // If the store holds another day this is 0, so a day's first round writes 1.
  std::int32_t count = Count(day);
  // Stops at the largest value, since signed overflow is undefined.
  if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  engine::PlayerPrefs::SetInt(kDayKey, day);
  engine::PlayerPrefs::SetInt(kCountKey, count);
  return count;
}
