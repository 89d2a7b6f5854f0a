#pragma once
// When the rating prompt may be shown, and the bookkeeping that decides it.
// The bookkeeping lives in the preference store under "mobile_services.*" so
// it survives restarts.
#include <cstdint>

#include "packages/mobile_services/MobileServicesSettings.h"

namespace zembra::mobile_services {

struct RatingBookkeeping {
  bool disabled = false;            // the player refused for good, or rated
  std::int64_t installTimeMs = -1;  // first initialisation (Unix ms); -1 unknown
  std::int32_t year = 0;            // calendar year (UTC) that yearCount counts
  std::int32_t yearCount = 0;       // prompts shown in `year`
  std::int64_t lastPromptMs = -1;   // last prompt shown (Unix ms); -1 never

  // From / to the current engine's preference store.
  static RatingBookkeeping Load();
  void Save() const;
};

// The calendar year (UTC) of a Unix time in milliseconds.
std::int32_t UtcYear(std::int64_t unixMs);

// Never once disabled; otherwise, unless the settings lift the time rules: the
// delay after installation has passed, this year's quota is not used up, and
// the cooling-off period since the last prompt has passed.
bool RatingAllowed(const Settings& settings, const RatingBookkeeping& book, std::int64_t nowMs);

// Counts a prompt shown at nowMs.
void NotePromptShown(RatingBookkeeping& book, std::int64_t nowMs);

}  // namespace zembra::mobile_services
