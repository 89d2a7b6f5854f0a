// One document value into every field type. The first byte says how the
// rest becomes a value, so that every kind and every bit pattern is reached:
// 'j' JSON text, 'd' the 8 bytes of a finite double, 'i' of a 64-bit integer,
// anything else text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "fuzz/targets/ConversionChecks.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

template <class T>
T FromBytes(std::string_view bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
  return value;
}

}  // namespace

void ValueConversion(std::string_view input) {
  if (input.empty()) return;
  const std::string_view rest = input.substr(1);
  zembra::GeneralValue value;
  switch (input.front()) {
    case 'j':
      try {
        value = zembra::ParseOrderedJson(rest);
      } catch (const nlohmann::json::exception&) {
        return;
      } catch (const engine::Error&) {
        return;
      }
      break;
    case 'd': {
      // A document's numbers are finite: JSON has no NaN or infinity.
      const double number = FromBytes<double>(rest);
      if (!std::isfinite(number)) return;
      value = number;
      break;
    }
    case 'i':
      value = FromBytes<std::int64_t>(rest);
      break;
    default:
      value = std::string(rest);
  }
  CheckConversions(value);
}

}  // namespace fuzz
