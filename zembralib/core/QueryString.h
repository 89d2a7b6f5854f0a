#pragma once
// The two URL escapings the library uses, and the text form of a value.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zembra {

// The engine's URL escaping, which servers of ours decode: UTF-8 bytes;
// ASCII letters, digits and ( ) * - . _ ~ kept; space as "+"; every other
// byte as "%" and two lower-case hex digits.
std::string EscapeUrl(std::string_view text);

// Standard form-URL encoding: letters, digits and - _ . ! * ( ) kept; space
// as "+"; every other UTF-8 byte as "%" and two upper-case hex digits.
std::string FormUrlEncode(std::string_view text);

// The text form of a general value: text unchanged, integers in decimal,
// booleans as True and False, floats in the shortest general form (0.5, 2,
// 1E+15, 1E-05), objects and arrays as compact JSON; none for null.
std::optional<std::string> ValueTextForm(const nlohmann::ordered_json& value);

}  // namespace zembra
