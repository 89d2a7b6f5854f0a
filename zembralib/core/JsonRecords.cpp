#include "zembralib/core/JsonRecords.h"

#include <charconv>
#include <cstdlib>

namespace zembra {

const nlohmann::ordered_json& NoJsonData() {
  static const nlohmann::ordered_json none;
  return none;
}

}  // namespace zembra

namespace zembra::json_detail {

double FloatAsDouble(float value) {
  // The shortest text that reads back as the same float, read as a double.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text) - 1, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace zembra::json_detail
