/*
 * Renumbers placeholders in one left-to-right pass that knows no quoting.
 */
#include "tools/devserver/store/SqlConnection.h"

namespace devserver {

std::string NumberPlaceholders(const std::string& sql, int first) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = first;
  for (const char c : sql) {
    if (c == '?') {
      out += '$';
      // From first = 3, "a=? AND b=?" becomes "a=$3 AND b=$4".
      out += std::to_string(n++);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace devserver
