/*
 * Reads a JSON document into colour gradients with a parallel list of names, checking each value
 * on the way. FromJson walks the gradient array, ParseGradient handles one entry, and the small
 * helpers below it convert or reject single values. Each helper is handed a path such as
 * gradients[2].colorKeys[0].time, so an error names the exact spot. A rejected value throws
 * through all of these layers; LoadAsset catches the error, logs it and returns the built-in
 * gradient instead.
 */
#include "game/GradientsSO.h"

#include <cctype>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/JsonTextEnd.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using nlohmann::json;

// Marked noreturn because ParseColor ends in a call to it and has no return after that.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw engine::InvalidDataError("gradients: " + where + ": " + what);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // tolower is undefined for a negative char, so the byte goes through unsigned char first.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

float UnitNumber(const json& value, const std::string& where) {
  if (!value.is_number()) Fail(where, "expected a number");
  const double v = value.get<double>();
  // NaN would slip through both range comparisons, hence the separate finite test.
  if (!std::isfinite(v) || v < 0.0 || v > 1.0) Fail(where, "expected a number in 0..1");
  return static_cast<float>(v);
}

engine::Color ParseColor(const json& value, const std::string& where) {
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (s.size() != 7 || s[0] != '#') Fail(where, "expected \"#rrggbb\", got \"" + s + "\"");
    float channels[3];
    for (int i = 0; i < 3; ++i) {
      // Digit pairs sit at 1-2, 3-4 and 5-6, after the '#'. For "#1d2b53" the first pair gives 1 *
      // 16 + 13 = 29, and 29 / 255 is about 0.114 for red.
      const int hi = HexDigit(s[1 + 2 * i]), lo = HexDigit(s[2 + 2 * i]);
      if (hi < 0 || lo < 0) Fail(where, "not a hex colour: \"" + s + "\"");
      channels[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return {channels[0], channels[1], channels[2], 1.0f};
  }
  if (value.is_array() && value.size() == 3) {
    return {UnitNumber(value[0], where + "[0]"), UnitNumber(value[1], where + "[1]"),
            UnitNumber(value[2], where + "[2]"), 1.0f};
  }
  Fail(where, "expected \"#rrggbb\" or [r, g, b]");
}

// The result refers into the given object, so it is valid only as long as the parsed document is.
// Callers test for an object first, so a wrong type gets its own message rather than "missing".
const json& Member(const json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) Fail(where, std::string("missing \"") + name + "\"");
  return *it;
}

// Keys are stored in document order. Unlike alphaKeys, colorKeys must be present and hold at least
// one entry.
engine::ColorGradient ParseGradient(const json& item, const std::string& where) {
  if (!item.is_object()) Fail(where, "expected an object");
  engine::ColorGradient gradient;
  const json& colorKeys = Member(item, "colorKeys", where);
  if (!colorKeys.is_array() || colorKeys.empty()) Fail(where + ".colorKeys", "expected a non-empty array");
  for (std::size_t i = 0; i < colorKeys.size(); ++i) {
    const std::string at = where + ".colorKeys[" + std::to_string(i) + "]";
    const json& key = colorKeys[i];
    if (!key.is_object()) Fail(at, "expected an object");
    gradient.colorKeys.push_back({ParseColor(Member(key, "color", at), at + ".color"),
                                  UnitNumber(Member(key, "time", at), at + ".time")});
  }
  if (auto it = item.find("alphaKeys"); it != item.end()) {
    if (!it->is_array()) Fail(where + ".alphaKeys", "expected an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const std::string at = where + ".alphaKeys[" + std::to_string(i) + "]";
      const json& key = (*it)[i];
      if (!key.is_object()) Fail(at, "expected an object");
      gradient.alphaKeys.push_back(
          {UnitNumber(Member(key, "alpha", at), at + ".alpha"), UnitNumber(Member(key, "time", at), at + ".time")});
    }
  }
  // An absent or empty alpha list becomes a single key of alpha 1 at time 0, so alphaKeys is never
  // empty in the result.
  if (gradient.alphaKeys.empty()) gradient.alphaKeys.push_back({1.0f, 0.0f});
  return gradient;
}

}  // namespace

GradientsSO GradientsSO::FromJson(const std::string& text) {
  json document;
  try {
    document = json::parse(text);
    engine::CheckJsonTextEnds(text);
  } catch (const json::exception& e) {
    // Syntax errors, and numbers beyond a double, which the parser reports
    // as out of range rather than as a parse error.
    throw engine::InvalidDataError(std::string("gradients: not JSON: ") + e.what());
  }
  if (!document.is_object()) Fail("document", "expected an object");
  const json& list = Member(document, "gradients", "document");
  if (!list.is_array() || list.empty()) Fail("gradients", "expected a non-empty array");
  // All or nothing: one bad key in the last gradient throws, and the gradients already collected
  // here are lost with it.
  GradientsSO result;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "gradients[" + std::to_string(i) + "]";
    result.Items.push_back(ParseGradient(list[i], where));
    // An entry without a string name is listed under its path, such as "gradients[0]". One name is
    // pushed per item, which keeps both lists in step by index.
    std::string name = where;
    if (auto it = list[i].find("name"); it != list[i].end() && it->is_string()) name = it->get<std::string>();
    result.Names.push_back(std::move(name));
  }
  return result;
}

GradientsSO GradientsSO::LoadAsset(const std::string& asset) {
  const std::optional<std::string> text = engine::TextAssets::Load(asset);
  if (!text) {
    engine::Log::Error("Gradients: asset " + asset + " not found; using the built-in gradient");
    return Fallback();
  }
  try {
    return FromJson(*text);
  } catch (const engine::Error& e) {
    engine::Log::Error(std::string("Gradients: ") + asset + " is unusable (" + e.what() +
                       "); using the built-in gradient");
    return Fallback();
  }
}

GradientsSO GradientsSO::Fallback() {
  GradientsSO result;
  // The first and last colour keys are equal, so the gradient ends on the colour it began with,
  // passing through another at 0.5.
  result.Items.push_back(engine::ColorGradient(
      {{{0.94f, 0.55f, 0.35f, 1.0f}, 0.0f}, {{0.45f, 0.30f, 0.65f, 1.0f}, 0.5f}, {{0.94f, 0.55f, 0.35f, 1.0f}, 1.0f}},
      {{1.0f, 0.0f}}));
  result.Names.push_back("Fallback");
  return result;
}
