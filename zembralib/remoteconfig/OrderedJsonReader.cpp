#include "zembralib/remoteconfig/OrderedJsonReader.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zembra {

namespace {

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

  explicit OrderedDomBuilder(GeneralValue& root) : root_(root) {}

  bool null() { return Add(GeneralValue(nullptr)) != nullptr; }
  bool boolean(bool value) { return Add(GeneralValue(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return Add(GeneralValue(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return Add(GeneralValue(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return Add(GeneralValue(value)) != nullptr; }
  bool string(string_t& value) { return Add(GeneralValue(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return Add(GeneralValue::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) {
    open_.push_back({Add(GeneralValue::object()), nullptr});
    return true;
  }
  bool key(string_t& name) {
    pendingKey_ = std::move(name);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({Add(GeneralValue::array()), nullptr});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    GeneralValue* value;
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
      auto existing = members.begin() + static_cast<std::ptrdiff_t>(*at);
      existing->second = std::move(value);  // the last duplicate wins, in the first one's place
      return &existing->second;
    }
    const std::size_t position = members.size();
    members.emplace_back(pendingKey_, std::move(value));
    if (top.index) {
      top.index->emplace(pendingKey_, position);
    } else if (members.size() == kIndexFrom) {
      top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      std::size_t i = 0;
      for (const auto& member : members) top.index->emplace(member.first, i++);
    }
    return &members.back().second;
  }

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
  std::vector<Open> open_;
  std::string pendingKey_;
  std::size_t scratch_ = 0;
};

}  // namespace

GeneralValue ParseOrderedJson(std::string_view text) {
  GeneralValue root;
  OrderedDomBuilder builder(root);
  GeneralValue::sax_parse(text, &builder);
  return root;
}

}  // namespace zembra
