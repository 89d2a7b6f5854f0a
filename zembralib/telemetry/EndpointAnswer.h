#pragma once
// Reading an endpoint's answer, which is outside input: a size cap and a
// nesting limit, refused with one engine::InvalidDataError naming the answer.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zembra {

nlohmann::ordered_json ReadEndpointAnswer(std::string_view text, std::string_view what, std::size_t maxBytes,
                                          std::size_t maxDepth = 64);

}  // namespace zembra
