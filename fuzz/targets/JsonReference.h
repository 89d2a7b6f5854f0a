#pragma once
// The reference the JSON targets compare the readers with: nlohmann's own
// parser, and a nesting count that needs no parse.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzz {

// The value an endpoint's answer reader must give for `text`: none when it
// must refuse the text (over `maxBytes`, nested deeper than `maxDepth`, not
// JSON), null for an empty answer.
std::optional<nlohmann::ordered_json> ExpectedAnswer(std::string_view text, std::size_t maxBytes,
                                                     std::size_t maxDepth);

// The deepest nesting of arrays and objects in JSON text, strings skipped,
// up to the first NUL byte, where nlohmann's parser ends the text.
std::size_t NestingDepth(std::string_view text);

}  // namespace fuzz
