#pragma once
// The one way the library reads JSON that comes from outside the program: a
// fetched document, an endpoint's answer, a stored file. Every such text has
// a size cap that fits its use and a nesting limit, so no input can exhaust
// memory or the stack (a deeply nested value is copied and destroyed
// recursively later on). Text over a limit is refused with one
// engine::InvalidDataError naming what was read; text that is not JSON
// throws nlohmann's parse error, as nlohmann's own parser would. Nothing but
// whitespace may follow the value, a NUL byte included (nlohmann's parser
// alone would stop there and ignore the rest).
//
// Parsing keeps member order (the last of duplicate names wins, in the
// first one's place) and takes time linear in the number of members:
// nlohmann's own parser inserts every member of an ordered object with a
// linear search for a duplicate.
//
//   const auto answer = zembra::ReadBoundedJson(body, "The country answer", {64 * 1024});
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zembra {

struct JsonLimits {
  // Deep enough for any document the library reads (a settings document
  // needs four levels), shallow enough for any thread's stack.
  static constexpr std::size_t kDefaultMaxDepth = 64;
  // The settings document and the stored configuration files: over a
  // hundred times the shipped document.
  static constexpr std::size_t kDocumentMaxBytes = 1024 * 1024;

  std::size_t maxBytes = kDocumentMaxBytes;
  std::size_t maxDepth = kDefaultMaxDepth;
};

// Parses `text`, read from `what` ("The remote config settings document",
// "The country answer"...), within `limits`.
nlohmann::ordered_json ReadBoundedJson(std::string_view text, std::string_view what, JsonLimits limits = {});

// Parses `text` with the nesting limit alone, for text whose size the
// caller has already bounded.
nlohmann::ordered_json ParseOrderedJson(std::string_view text, std::size_t maxDepth = JsonLimits::kDefaultMaxDepth,
                                        std::string_view what = "The JSON text");

// Throws the size refusal when `size` is over `maxBytes`.
void CheckJsonTextSize(std::size_t size, std::string_view what, std::size_t maxBytes);

// The bytes of the file at `path`, or none when there is no file. A file
// larger than `maxBytes` is refused before it is read; a file that cannot
// be read throws engine::Error.
std::optional<std::string> ReadBoundedTextFile(const std::filesystem::path& path, std::string_view what,
                                               std::size_t maxBytes = JsonLimits::kDocumentMaxBytes);

}  // namespace zembra
