#pragma once
// Reads a JSON object without holding it whole as a document: the elements
// of one array member are built one at a time, handed over and freed, so a
// large body costs about one element's document beside what the caller keeps.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devserver {

struct StreamedObject {
  bool valid = false;     // the text is JSON
  bool isObject = false;  // ... and its top value an object
  // The members named in `kept` (the last of each name, as a document
  // keeps it). Also the streamed member, when its last value was not an array.
  nlohmann::json members = nlohmann::json::object();
  bool streamedArray = false;  // the streamed member's last value was an array
  std::size_t elements = 0;    // ... holding this many elements
};

// Reads `text`, giving each element of the top-level array member `streamed`
// to `onElement` (with its index) as soon as it is read; a later member of the
// same name starts again from index 0 after `onRestart`. Members neither
// streamed nor kept are read (the text must still be JSON) and dropped. The
// caller bounds the text's nesting first: the reader nests without a limit.
StreamedObject ReadObjectStreaming(std::string_view text, std::string_view streamed,
                                   std::initializer_list<std::string_view> kept,
                                   const std::function<void(nlohmann::json&&, std::size_t)>& onElement,
                                   const std::function<void()>& onRestart);

// The number of elements of the top-level array member `name` of the JSON
// object `text`, counted without parsing (the last such member's); 0 when
// there is none or it is spelt with escapes. A size to reserve for the
// elements ahead of reading them, never more than text.size() / 2.
std::size_t ArrayMemberLength(std::string_view text, std::string_view name);

}  // namespace devserver
