/*
 * Maps bools, strings and 64-bit integers onto the preference store's integer and string slots.
 * SetLong writes decimal text under a prefixed key, and GetLong parses it back strictly, falling
 * back to the caller's default.
 */
#include "zembralib/core/ZembraPrefs.h"

#include <cctype>
#include <charconv>

#include "zembralib/engine/storage/PreferenceStore.h"

namespace zembra {

namespace {

// The prefix keeps a long "score" apart from an int or string stored as "score".
std::string LongKey(const std::string& name) { return std::string(ZembraPrefs::LONG_PREFIX) + name; }

// Decimal with an optional sign, surrounding white space allowed.
std::optional<std::int64_t> ParseLong(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // from_chars takes a minus but no plus, so "+5" is parsed from the 5.
  if (begin < end && text[begin] == '+') ++begin;
  if (begin == end) return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, error] = std::from_chars(text.data() + begin, text.data() + end, value);
  // Both tests are needed: "12x" stops at the x without an error, while 9223372036854775808 is
  // reported as out of range.
  if (error != std::errc() || ptr != text.data() + end) return std::nullopt;
  return value;
}

}  // namespace

bool ZembraPrefs::GetBool(const std::string& name, bool default_value) {
  // A stored 2 reads as false even when the default is true.
  return engine::PlayerPrefs::GetInt(name, default_value ? 1 : 0) == 1;
}

void ZembraPrefs::SetBool(const std::string& name, bool value) { engine::PlayerPrefs::SetInt(name, value ? 1 : 0); }

std::int32_t ZembraPrefs::GetInt(const std::string& name) { return engine::PlayerPrefs::GetInt(name, 0); }

void ZembraPrefs::SetInt(const std::string& name, std::int32_t value) { engine::PlayerPrefs::SetInt(name, value); }

std::optional<std::string> ZembraPrefs::GetString(const std::string& name) {
  // Without this check an absent key would look like a stored empty string.
  if (!engine::PlayerPrefs::HasKey(name)) return std::nullopt;
  return engine::PlayerPrefs::GetString(name, "");
}

void ZembraPrefs::SetString(const std::string& name, const std::string& value) {
  engine::PlayerPrefs::SetString(name, value);
}

std::int64_t ZembraPrefs::GetLong(const std::string& name, std::int64_t defaultValue) {
  const std::string text = engine::PlayerPrefs::GetString(LongKey(name), "");
  if (text.empty()) return defaultValue;
  return ParseLong(text).value_or(defaultValue);
}

void ZembraPrefs::SetLong(const std::string& name, std::int64_t value) {
  engine::PlayerPrefs::SetString(LongKey(name), std::to_string(value));
}

}  // namespace zembra
