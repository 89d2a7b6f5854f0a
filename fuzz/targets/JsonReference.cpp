/*
 * Works out what a JSON reader with size and depth limits must answer, with nlohmann's parser as
 * the reference. Nesting is counted on the raw text first, so text that is too deep is never
 * parsed.
 */
#include "fuzz/targets/JsonReference.h"

#include <algorithm>

namespace fuzz {

std::size_t NestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      // An escaped quote does not end the string, so the bracket in "a\"[" is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 guard keeps an unmatched closer from wrapping the unsigned count.
      --depth;
    }
  }
  return deepest;
}

std::optional<nlohmann::ordered_json> ExpectedAnswer(std::string_view text, std::size_t maxBytes,
                                                     std::size_t maxDepth) {
  if (text.size() > maxBytes) return std::nullopt;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return nlohmann::ordered_json();
  if (NestingDepth(text) > maxDepth) return std::nullopt;
  return ReferenceParse<nlohmann::ordered_json>(text);
}

}  // namespace fuzz
