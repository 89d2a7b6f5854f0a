#pragma once
// Limits on JSON that arrives from outside. nlohmann's parser nests without a
// bound, so every body and embedded document is measured first.
#include <cstddef>
#include <string_view>

namespace devserver {

// Deepest nesting any accepted document may have. Beacons nest three deep
// ("beacons" → beacon → "profiles" → timing); event data a little more.
constexpr std::size_t kMaxJsonDepth = 32;

// The deepest nesting of arrays and objects in `text`, read as JSON (brackets
// inside strings do not count). Linear, and stops early once past `limit`
// (then returns a value above `limit`). Text that is not JSON gives some
// number; the parser refuses it afterwards.
std::size_t JsonNestingDepth(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace devserver
