#pragma once
// Writing JSON text straight into a string, for the beacon batches: tens of
// thousands of small records a second, where building a document tree
// first would cost more than the post. Strings are escaped as JSON requires;
// text that is not valid UTF-8 is written with replacement characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zembra::json_text {

void AppendString(std::string& out, std::string_view text);
void AppendOptionalString(std::string& out, const std::optional<std::string>& text);
void AppendInt(std::string& out, std::int64_t value);
// Any value (null included), through the JSON library.
void AppendValue(std::string& out, const nlohmann::ordered_json& value);
// `"name":` (the name is one of ours: plain ASCII, nothing to escape), with
// a comma first unless it opens the object.
void AppendKey(std::string& out, std::string_view name, bool first = false);

}  // namespace zembra::json_text
