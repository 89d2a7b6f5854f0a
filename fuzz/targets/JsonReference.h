#pragma once
// The reference the JSON targets compare the readers with: nlohmann's own
// parser, and a nesting count that needs no parse.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzz {

// nlohmann's parser on the whole of `text`: none when it is not JSON. The
// parser alone takes a NUL byte for the end of the text and ignores the
// rest; no JSON text holds one, so a text with a NUL is not JSON here.
template <class Json>
std::optional<Json> ReferenceParse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The value an endpoint's answer reader must give for `text`: none when it
// must refuse the text (over `maxBytes`, nested deeper than `maxDepth`, not
// JSON), null for an empty answer.
std::optional<nlohmann::ordered_json> ExpectedAnswer(std::string_view text, std::size_t maxBytes,
                                                     std::size_t maxDepth);

// The deepest nesting of arrays and objects in JSON text, strings skipped.
std::size_t NestingDepth(std::string_view text);

}  // namespace fuzz
