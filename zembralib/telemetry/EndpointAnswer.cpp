#include "zembralib/telemetry/EndpointAnswer.h"

#include <string>

#include "engine/core/Errors.h"

namespace zembra {

nlohmann::ordered_json ReadEndpointAnswer(std::string_view text, std::string_view what, std::size_t maxBytes,
                                          std::size_t maxDepth) {
  if (text.size() > maxBytes) {
    throw engine::InvalidDataError(std::string(what) + " is larger than " + std::to_string(maxBytes) + " bytes");
  }
  // The parser reports each opening with the depth it starts at.
  auto limitDepth = [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
    if ((event == nlohmann::ordered_json::parse_event_t::object_start ||
         event == nlohmann::ordered_json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= maxDepth) {
      throw engine::InvalidDataError(std::string(what) + " is nested deeper than " + std::to_string(maxDepth) +
                                     " levels");
    }
    return true;
  };
  // An empty answer (or only white space) is no value.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  return nlohmann::ordered_json::parse(text.begin(), text.end(), limitDepth);
}

}  // namespace zembra
