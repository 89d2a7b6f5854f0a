#pragma once
// JSON from outside ends where its text ends. nlohmann's reader takes a NUL
// byte for the end of the input wherever it stands, so "{...}\0garbage"
// would read as the value before the NUL and the rest would be ignored.
// Every reader of outside JSON calls this after a successful parse of
// `text`: a NUL can then only stand after the value (inside a string the
// reader refuses it), and it is refused like any other byte after the end,
// with nlohmann's own parse error.
//
//   const auto doc = nlohmann::json::parse(text);
//   engine::CheckJsonTextEnds(text);
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zembra::engine {

inline void CheckJsonTextEnds(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return;
  // Bytes counted from 1, as nlohmann's own messages count them.
  throw nlohmann::json::parse_error::create(
      101, nul + 1, "syntax error while parsing value - unexpected NUL byte; expected end of input", nullptr);
}

}  // namespace zembra::engine
