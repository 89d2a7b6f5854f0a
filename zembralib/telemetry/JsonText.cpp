#include "zembralib/telemetry/JsonText.h"

#include <charconv>

#include "zembralib/engine/core/JsonString.h"

namespace zembra::json_text {

namespace {

bool IsPlainAscii(std::string_view text) {
  // Bytes are read as unsigned: where char is signed, 0xC3 would be negative and pass as ASCII.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  if (!IsPlainAscii(text)) {
    // Multi-byte text (rare here) goes through the library, which checks it.
    out += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return;
  }
  engine::AppendJsonString(out, text);
}

void AppendOptionalString(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    AppendString(out, *text);
  } else {
    out += "null";
  }
}

void AppendInt(std::string& out, std::int64_t value) {
  char buffer[24];
  // The longest value, -9223372036854775808, takes 20 characters, so 24 always suffice. to_chars
  // writes no terminator, hence the append up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

void AppendValue(std::string& out, const nlohmann::ordered_json& value) {
  if (value.is_null()) {
    out += "null";
    return;
  }
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AppendKey(std::string& out, std::string_view name, bool first) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace zembra::json_text
