// Ordering of settings document versions.
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace zembra {

namespace {

// major.minor[.build[.revision]]; absent parts are -1, lower than any present one.
std::array<std::int64_t, 4> ParseVersion(const std::optional<std::string>& text) {
  if (!text) throw engine::ArgumentError("A config version is missing");
  std::array<std::int64_t, 4> parts{-1, -1, -1, -1};
  std::size_t count = 0;
  const char* p = text->data();
  const char* end = p + text->size();
  const auto bad = [&]() {
    return engine::FormatError("Config version '" + *text +
                               "' is not two to four dot-separated numbers (major.minor[.build[.revision]])");
  };
  while (true) {
    // Rejects a fifth part, an empty part as in "1..2", a trailing dot as in "1." and a sign,
    // which from_chars would otherwise accept as "-".
    if (count == parts.size() || p == end || *p < '0' || *p > '9') throw bad();
    std::int32_t value = 0;
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc()) throw bad();  // also a part beyond 32 bits
    parts[count++] = value;
    p = result.ptr;
    if (p == end) break;
    if (*p != '.') throw bad();
    ++p;
  }
  if (count < 2) throw bad();
  return parts;
}

}  // namespace

// Returns -1, 0 or 1, and throws if either version is missing or malformed, even when the other
// would settle nothing.
int RemoteConfigBase::CompareVersionStrings(const std::optional<std::string>& semVerA,
                                            const std::optional<std::string>& semVerB) {
  const auto a = ParseVersion(semVerA);
  const auto b = ParseVersion(semVerB);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The first differing part decides, compared as numbers: "1.10" is above "1.9", and "1.2" is
    // below "1.2.0" because its absent build is -1 against 0.
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace zembra
