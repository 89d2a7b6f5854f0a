/*
 * Decides from a small stored record whether the rating prompt may appear. Load reads the record,
 * RatingAllowed judges it without changing it, and NotePromptShown updates it in memory. Only Save
 * writes it back, so a noted prompt is lost on restart unless the caller saves afterwards.
 */
#include "packages/mobile_services/RatingRules.h"

#include <charconv>
#include <ctime>
#include <string>

#include "zembralib/engine/storage/PreferenceStore.h"

namespace zembra::mobile_services {

namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

constexpr const char* kDisabledKey = "mobile_services.rating_disabled";
constexpr const char* kInstallKey = "mobile_services.install_time_ms";
constexpr const char* kYearKey = "mobile_services.rating_year";
constexpr const char* kYearCountKey = "mobile_services.rating_year_count";
constexpr const char* kLastPromptKey = "mobile_services.last_rating_prompt_ms";

// 64-bit times are kept as decimal text (the store's integers are 32-bit).
std::int64_t GetTime(const char* key) {
  const std::string text = engine::PlayerPrefs::GetString(key, "");
  std::int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: a missing entry, "12x" or a value too large for 64 bits all
  // read as -1, unknown.
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

void SetTime(const char* key, std::int64_t value) {
  // Negative means unknown, so the key is removed and GetTime gives -1 again.
  if (value < 0) {
    engine::PlayerPrefs::DeleteKey(key);
  } else {
    engine::PlayerPrefs::SetString(key, std::to_string(value));
  }
}

}  // namespace

RatingBookkeeping RatingBookkeeping::Load() {
  RatingBookkeeping book;
  book.disabled = engine::PlayerPrefs::GetInt(kDisabledKey, 0) == 1;
  book.installTimeMs = GetTime(kInstallKey);
  book.year = engine::PlayerPrefs::GetInt(kYearKey, 0);
  book.yearCount = engine::PlayerPrefs::GetInt(kYearCountKey, 0);
  book.lastPromptMs = GetTime(kLastPromptKey);
  return book;
}

void RatingBookkeeping::Save() const {
  engine::PlayerPrefs::SetInt(kDisabledKey, disabled ? 1 : 0);
  SetTime(kInstallKey, installTimeMs);
  engine::PlayerPrefs::SetInt(kYearKey, year);
  engine::PlayerPrefs::SetInt(kYearCountKey, yearCount);
  SetTime(kLastPromptKey, lastPromptMs);
}

std::int32_t UtcYear(std::int64_t unixMs) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_year counts from 1900.
  return utc.tm_year + 1900;
}

bool RatingAllowed(const Settings& settings, const RatingBookkeeping& book, std::int64_t nowMs) {
  if (book.disabled) return false;
  if (settings.ratingIgnoreConstraints) return true;
  // An unknown installation time counts as "just installed".
  const std::int64_t installed = book.installTimeMs >= 0 ? book.installTimeMs : nowMs;
  // The default of 2 days is 172,800,000 ms, and a prompt is allowed from exactly that age on. An
  // unknown installation gives an age of 0, which any positive delay refuses.
  if (nowMs - installed < settings.ratingDelayAfterInstallDays * kDayMs) return false;
  // A count from another year is read as 0 here but stays stored until NotePromptShown resets it.
  const std::int32_t shownThisYear = book.year == UtcYear(nowMs) ? book.yearCount : 0;
  if (shownThisYear >= settings.ratingAnnualCap) return false;
  // This wait runs across the new year: with 10 days, a prompt on 28 December still blocks 3
  // January, although the yearly count has started afresh.
  if (book.lastPromptMs >= 0 && nowMs - book.lastPromptMs < settings.ratingDelayBetweenRequestsDays * kDayMs)
    return false;
  return true;
}

void NotePromptShown(RatingBookkeeping& book, std::int64_t nowMs) {
  const std::int32_t year = UtcYear(nowMs);
  // Also true for the first prompt ever, as the stored year is then 0.
  if (book.year != year) {
    book.year = year;
    book.yearCount = 0;
  }
  ++book.yearCount;
  book.lastPromptMs = nowMs;
}

}  // namespace zembra::mobile_services
