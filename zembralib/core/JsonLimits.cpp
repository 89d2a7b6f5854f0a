/*
 * Builds an ordered JSON value from nlohmann's parse events and applies size and depth limits on
 * the way. ReadBoundedJson checks the size, then ParseOrderedJson feeds the text to a builder that
 * keeps a stack of the open containers and places each value straight into the innermost one. When
 * the parse has finished, what follows the value is checked. ReadBoundedTextFile stands apart: it
 * returns raw bytes under the same size check and leaves parsing to its caller.
 */
#include "zembralib/core/JsonLimits.h"

#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/JsonTextEnd.h"

namespace zembra {

namespace {

using GeneralValue = nlohmann::ordered_json;

// Thrown from inside the parse, so nlohmann does not wrap it.
struct TooDeep {};

// Builds the value from the parser's events. Each open object finds
// duplicate names by a linear scan while it is small and through a hash
// index once it has grown.
class OrderedDomBuilder {
 public:
  using number_integer_t = GeneralValue::number_integer_t;
  using number_unsigned_t = GeneralValue::number_unsigned_t;
  using number_float_t = GeneralValue::number_float_t;
  using string_t = GeneralValue::string_t;
  using binary_t = GeneralValue::binary_t;

  OrderedDomBuilder(GeneralValue& root, std::size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

  // Add never returns null, so these handlers report true and parsing goes on; the builder stops a
  // parse by throwing.
  bool null() { return Add(GeneralValue(nullptr)) != nullptr; }
  bool boolean(bool value) { return Add(GeneralValue(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return Add(GeneralValue(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return Add(GeneralValue(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return Add(GeneralValue(value)) != nullptr; }
  bool string(string_t& value) { return Add(GeneralValue(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return Add(GeneralValue::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) {
    Deeper();
    // Add runs before the push, so the new container lands in its parent and not in itself.
    open_.push_back({Add(GeneralValue::object()), nullptr});
    return true;
  }
  bool key(string_t& name) {
    // Held until the value's event arrives. Add uses the name before a nested object's own keys
    // can overwrite it.
    pendingKey_ = std::move(name);
    return true;
  }
  bool end_object() {
    // Drops only the bookkeeping and any index; the object itself already sits in its parent.
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Deeper();
    open_.push_back({Add(GeneralValue::array()), nullptr});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    // Thrown with its concrete type. Returning false would be lost, because ParseOrderedJson
    // ignores the result of sax_parse.
    throw error;
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  // Refused before the container is made, so the value never grows deeper.
  void Deeper() const {
    // With maxDepth 2, "[[1]]" passes because the stack holds 0 and then 1 entries at the two
    // checks; a third "[" finds 2 and throws. Scalars never come here.
    if (open_.size() >= maxDepth_) throw TooDeep{};
  }

  struct Open {
    GeneralValue* value;
    // Null while the object is small. It maps names to positions, not addresses, because the
    // member vector may reallocate as it grows.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // Places `value` in the innermost open container (or as the root) and
  // returns where it now lives. An open container's parent never grows
  // while it is open, so the pointers on the stack stay valid.
  GeneralValue* Add(GeneralValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      auto& items = top.value->get_ref<GeneralValue::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = top.value->get_ref<GeneralValue::object_t&>();
    if (std::size_t* at = Find(top, members, pendingKey_)) {
      // The position stays the same, so an existing index needs no update: {"a":1,"b":2,"a":3}
      // becomes {"a":3,"b":2}.
      auto existing = members.begin() + static_cast<std::ptrdiff_t>(*at);
      existing->second = std::move(value);  // the last duplicate wins, in the first one's place
      return &existing->second;
    }
    const std::size_t position = members.size();
    // This is the underlying vector's emplace_back, which skips the linear search of
    // ordered_map::emplace; Find has already ruled out a duplicate. The key is copied because the
    // index below still needs it.
    members.emplace_back(pendingKey_, std::move(value));
    if (top.index) {
      top.index->emplace(pendingKey_, position);
    } else if (members.size() == kIndexFrom) {
      // The 16th distinct member triggers this once, and the loop enters positions 0 to 15, the
      // new member included. Later members add themselves above.
      top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      std::size_t i = 0;
      for (const auto& member : members) top.index->emplace(member.first, i++);
    }
    return &members.back().second;
  }

  // Returns the member's position, or null when the name is new. The pointer leads into the index
  // or to scratch_, which the next scan overwrites, so it must be read at once.
  std::size_t* Find(Open& top, GeneralValue::object_t& members, const std::string& name) {
    if (top.index) {
      auto it = top.index->find(name);
      return it == top.index->end() ? nullptr : &it->second;
    }
    std::size_t i = 0;
    for (const auto& member : members) {
      if (member.first == name) {
        scratch_ = i;
        return &scratch_;
      }
      ++i;
    }
    return nullptr;
  }

  GeneralValue& root_;
  const std::size_t maxDepth_;
  std::vector<Open> open_;
  std::string pendingKey_;
  std::size_t scratch_ = 0;
};

}  // namespace

nlohmann::ordered_json ParseOrderedJson(std::string_view text, std::size_t maxDepth, std::string_view what) {
  GeneralValue root;
  OrderedDomBuilder builder(root, maxDepth);
  try {
    GeneralValue::sax_parse(text, &builder);
  } catch (const TooDeep&) {
    // TooDeep carries no details; the message is built here, where the name of the text is known.
    // The half-built root is discarded.
    throw engine::InvalidDataError(std::string(what) + " nests deeper than " + std::to_string(maxDepth) +
                                   " levels of arrays and objects");
  }
  // Reached only after a successful parse, so a syntax error is reported ahead of trailing text.
  engine::CheckJsonTextEnds(text);
  return root;
}

void CheckJsonTextSize(std::size_t size, std::string_view what, std::size_t maxBytes) {
  // A text of exactly maxBytes passes: with the default cap, 1,048,576 bytes are accepted and
  // 1,048,577 refused.
  if (size > maxBytes) {
    throw engine::InvalidDataError(std::string(what) + " is " + std::to_string(size) + " bytes, more than the " +
                                   std::to_string(maxBytes) + " it may have");
  }
}

nlohmann::ordered_json ReadBoundedJson(std::string_view text, std::string_view what, JsonLimits limits) {
  CheckJsonTextSize(text.size(), what, limits.maxBytes);
  return ParseOrderedJson(text, limits.maxDepth, what);
}

std::optional<std::string> ReadBoundedTextFile(const std::filesystem::path& path, std::string_view what,
                                               std::size_t maxBytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before ec, because a missing file may set ec as well and would then throw instead of
  // giving none.
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) throw engine::Error("Cannot examine " + path.string() + ": " + ec.message());
  if (!std::filesystem::is_regular_file(status)) throw engine::Error("Cannot read " + path.string() + ": not a file");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) throw engine::Error("Cannot read " + path.string() + ": " + ec.message());
  CheckJsonTextSize(static_cast<std::size_t>(size), what, maxBytes);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw engine::Error("Cannot open " + path.string());
  // One byte more than measured, to see a file that grew in the meantime.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Asking for the extra byte normally ends in eof and fail, so only bad() signals a read error.
  if (in.bad()) throw engine::Error("Cannot read " + path.string());
  // gcount drops the unused byte: a file measured at 10 bytes gets an 11-byte buffer and returns
  // to 10 if unchanged.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file measured at exactly maxBytes that has grown since yields maxBytes + 1 bytes and is
  // refused here.
  CheckJsonTextSize(text.size(), what, maxBytes);
  return text;
}

}  // namespace zembra
