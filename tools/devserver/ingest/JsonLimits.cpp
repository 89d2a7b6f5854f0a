#include "tools/devserver/ingest/JsonLimits.h"

#include <string>

#include "tools/devserver/ingest/BeaconBatch.h"

namespace devserver {

std::size_t JsonNestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '\0':
        // No JSON text holds a NUL byte outside a string, and nlohmann's
        // parser would take it for the end of the text and ignore the rest:
        // "{...}\0garbage" would pass as "{...}". Every text is measured
        // here before it is parsed, so this is where it is refused.
        throw BatchFormatError("a NUL byte at offset " + std::to_string(i) + " cuts the JSON text short");
      default: break;
    }
  }
  return deepest;
}

}  // namespace devserver
