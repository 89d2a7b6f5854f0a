#pragma once
// How many rounds the player has played today (local calendar day), kept in
// the preference store: the count under "game.rounds_today" and the day it
// counts, as YYYYMMDD, under "game.rounds_day". A new day starts at 0.
#include <cstdint>

class DailyRounds {
 public:
  static constexpr const char* kCountKey = "game.rounds_today";
  static constexpr const char* kDayKey = "game.rounds_day";

  // Today's local date as YYYYMMDD.
  static std::int32_t Today();
  // Rounds recorded on `day` (0 when the store counts another day).
  static std::int32_t Count(std::int32_t day);
  // One more round on `day`; returns the new count.
  static std::int32_t Record(std::int32_t day);
};
