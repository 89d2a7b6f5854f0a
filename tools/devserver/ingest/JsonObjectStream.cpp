#include "tools/devserver/ingest/JsonObjectStream.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace devserver {

namespace {

using Json = nlohmann::json;

// The parser's events, routed by where they occur: the top object's members
// are built (kept), skipped, or, for the streamed array, each element is
// built as a document of its own and handed over once complete.
class StreamingReader final : public nlohmann::json_sax<Json> {
 public:
  StreamingReader(std::string_view streamed, std::initializer_list<std::string_view> kept,
                  const std::function<void(Json&&, std::size_t)>& onElement, const std::function<void()>& onRestart,
                  StreamedObject& out)
      : streamed_(streamed), kept_(kept), onElement_(onElement), onRestart_(onRestart), out_(out) {}

  bool null() override { return Value(nullptr, false); }
  bool boolean(bool v) override { return Value(v, false); }
  bool number_integer(number_integer_t v) override { return Value(v, false); }
  bool number_unsigned(number_unsigned_t v) override { return Value(v, false); }
  bool number_float(number_float_t v, const string_t&) override { return Value(v, false); }
  bool string(string_t& v) override { return Value(std::move(v), false); }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return Value(Json::object(), true); }
  bool start_array(std::size_t) override { return Value(Json::array(), true); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Value(Json&& v, bool opens) {
    if (depth_ == 0) {
      out_.isObject = v.is_object();
    } else if (!root_ && depth_ == 1 && out_.isObject) {
      StartMember(v);
    } else if (!root_ && depth_ == 2 && inStreamed_) {
      root_ = &element_;
    }
    if (root_) {
      Json* placed = Place(std::move(v));
      if (opens) building_.push_back(placed);
    }
    if (opens) {
      ++depth_;
    } else if (root_ && building_.empty()) {
      Finished();
    }
    return true;
  }

  void StartMember(const Json& v) {
    if (key_ == streamed_) {
      out_.members.erase(key_);
      out_.streamedArray = false;
      out_.elements = 0;
      onRestart_();
      if (v.is_array()) {
        out_.streamedArray = true;
        inStreamed_ = true;
        return;
      }
      root_ = &out_.members[key_];
    } else if (std::find(kept_.begin(), kept_.end(), key_) != kept_.end()) {
      root_ = &out_.members[key_];
    }
  }

  // Puts `v` where the document being built takes its next value. The
  // pointer answered stays valid while `v` is the innermost open container:
  // nothing is added to its parent meanwhile.
  Json* Place(Json&& v) {
    if (building_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Json& parent = *building_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool End() {
    --depth_;
    if (root_) {
      building_.pop_back();
      if (building_.empty()) Finished();
    } else if (inStreamed_ && depth_ == 1) {
      inStreamed_ = false;
    }
    return true;
  }

  void Finished() {
    if (root_ == &element_) {
      onElement_(std::move(element_), out_.elements++);
      element_ = nullptr;
    }
    root_ = nullptr;
  }

  std::string_view streamed_;
  std::initializer_list<std::string_view> kept_;
  const std::function<void(Json&&, std::size_t)>& onElement_;
  const std::function<void()>& onRestart_;
  StreamedObject& out_;

  std::size_t depth_ = 0;         // containers open in the text
  bool inStreamed_ = false;       // inside the streamed array, between elements
  std::string key_;               // the last member name read
  Json element_;                  // the streamed element being built
  Json* root_ = nullptr;          // the document being built, if any
  std::vector<Json*> building_;   // its open containers, innermost last
};

}  // namespace

StreamedObject ReadObjectStreaming(std::string_view text, std::string_view streamed,
                                   std::initializer_list<std::string_view> kept,
                                   const std::function<void(Json&&, std::size_t)>& onElement,
                                   const std::function<void()>& onRestart) {
  StreamedObject out;
  StreamingReader reader(streamed, kept, onElement, onRestart, out);
  out.valid = Json::sax_parse(text.begin(), text.end(), &reader);
  return out;
}

std::size_t ArrayMemberLength(std::string_view text, std::string_view name) {
  std::size_t depth = 0, commas = 0, found = 0;
  bool counting = false, sawValue = false;
  std::string_view lastString;  // at depth 1: the member name before a value
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (depth == 1) lastString = text.substr(start, std::min(i, text.size()) - start);
      if (counting && depth == 2) sawValue = true;
      continue;
    }
    switch (c) {
      case '[':
      case '{':
        if (depth == 1 && c == '[' && lastString == name) {
          counting = true;
          commas = 0;
          sawValue = false;
        } else if (counting && depth == 2) {
          sawValue = true;
        }
        ++depth;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        if (counting && depth == 1) {
          counting = false;
          found = sawValue ? commas + 1 : 0;
        }
        break;
      case ',':
        if (counting && depth == 2) ++commas;
        break;
      default:
        if (counting && depth == 2 && !std::isspace(static_cast<unsigned char>(c))) sawValue = true;
        break;
    }
  }
  return std::min(found, text.size() / 2);
}

}  // namespace devserver
