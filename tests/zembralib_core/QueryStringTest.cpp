/*
 * Pins down the exact text that values take on their way into a URL query. The two escapers are
 * checked alone first, then the helpers that join name=value pairs with them, and last the text
 * form of single JSON values. The expected strings show that dictionaries come out with lower-case
 * hex and a record's fields with upper-case hex, so the two paths are not interchangeable. In both
 * paths a null member leaves no pair behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/QueryString.h"
#include "zembralib/core/TypeExtensions.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using nlohmann::ordered_json;
using zembra::HttpUtils;

// The escaping table byte by byte: what every ASCII byte (and a byte above
// 0x7E) must become.
TEST(EscapeUrl, EveryByteFollowsTheTable) {
  const std::string kept = "()*-._~";
  // Byte 0 is checked on its own after the loop. From 128 up the cast gives a negative char where
  // char is signed, so these rounds also catch hex made from a sign-extended value.
  for (int c = 1; c < 256; ++c) {
    const std::string in(1, static_cast<char>(c));
    std::string expected;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        kept.find(static_cast<char>(c)) != std::string::npos) {
      expected = in;
    } else if (c == ' ') {
      expected = "+";
    } else {
      // Room for the percent sign, two digits and the closing NUL; c stays below 256, so two
      // digits are enough. A newline (10) gives %0a.
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02x", c);
      expected = hex;
    }
    EXPECT_EQ(zembra::EscapeUrl(in), expected) << "byte " << c;
  }
  EXPECT_EQ(zembra::EscapeUrl(std::string(1, '\0')), "%00");
  EXPECT_EQ(zembra::EscapeUrl("\xC3\xA9t\xC3\xA9"), "%c3%a9t%c3%a9");  // "été" as UTF-8
  EXPECT_EQ(zembra::EscapeUrl(""), "");
}

// Differs from EscapeUrl in more than hex case: '!' is kept here and '~' becomes %7E, while
// EscapeUrl does the opposite with both.
TEST(FormUrlEncode, KeepsItsOwnSetAndWritesUpperCaseHex) {
  EXPECT_EQ(zembra::FormUrlEncode("a-b_c.d!e*f(g)h"), "a-b_c.d!e*f(g)h");
  EXPECT_EQ(zembra::FormUrlEncode("x y~/'&="), "x+y%7E%2F%27%26%3D");
  EXPECT_EQ(zembra::FormUrlEncode("\xC3\xA9"), "%C3%A9");
}

TEST(DictionaryToQueryString, PairsInOrderNullsSkippedKeysAsTheyAre) {
  std::vector<std::pair<std::string, std::optional<std::string>>> dict = {
      {"a", "x y"}, {"b", std::nullopt}, {"c", "1/2"}};
  EXPECT_EQ(HttpUtils::DictionaryToQueryString(dict), "a=x+y&c=1%2f2");

  const std::map<std::string, std::string> withAmpersand = {{"k&y", "v&w"}};
  // Only the value's ampersand is escaped; the one in the key goes out unchanged.
  EXPECT_EQ(HttpUtils::DictionaryToQueryString(withAmpersand), "k&y=v%26w");

  EXPECT_EQ(HttpUtils::DictionaryToQueryString(std::map<std::string, std::string>{}), "");
  // A null C string counts as a missing value and is skipped, whereas the empty string below still
  // yields its name and equals sign.
  EXPECT_EQ(HttpUtils::DictionaryToQueryString(std::vector<std::pair<std::string, const char*>>{{"n", nullptr}}), "");
  EXPECT_EQ(HttpUtils::DictionaryToQueryString(std::map<std::string, std::string>{{"e", ""}}), "e=");
}

TEST(DictionaryToQueryString, GeneralValuesUseTheirTextForm) {
  // Values become text first and are escaped afterwards: 1e15 turns into 1E+15, whose plus sign
  // then becomes %2b.
  const ordered_json dict = {{"s", "t"}, {"i", -3}, {"f", 0.5}, {"g", 2.0}, {"t", true}, {"n", nullptr}, {"big", 1e15}};
  EXPECT_EQ(HttpUtils::DictionaryToQueryString(dict), "s=t&i=-3&f=0.5&g=2&t=True&big=1E%2b15");
  // A null in place of the whole dictionary is an error, unlike a null member, which is just left
  // out.
  EXPECT_THROW(HttpUtils::DictionaryToQueryString(ordered_json(nullptr)), engine::ArgumentError);
}

// The order of the tuple in Members() is the order in which the names appear in the output.
struct Attributes {
  std::string device_id;
  std::optional<std::string> missing;
  int level = 0;
  float speed = 0;
  bool on = false;
  static constexpr auto Members() {
    return std::make_tuple(zembra::MemberOf("device_id", &Attributes::device_id),
                           zembra::MemberOf("missing", &Attributes::missing), zembra::MemberOf("level", &Attributes::level),
                           zembra::MemberOf("speed", &Attributes::speed), zembra::MemberOf("on", &Attributes::on));
  }
};

TEST(TypeExtensions, RecordMembersAsMapAndAsFormEncodedQuery) {
  const Attributes a{"id ~1", std::nullopt, 4, 0.1f, true};
  const auto dict = zembra::TypeExtensions::ObjectPublicPropertiesToDict(a);
  EXPECT_EQ(dict.dump(), R"({"device_id":"id ~1","missing":null,"level":4,"speed":0.1,"on":true})");
  EXPECT_EQ(zembra::TypeExtensions::ObjectPublicFieldsToDict(a), dict);
  EXPECT_EQ(zembra::TypeExtensions::ObjectPublicFieldsToQueryString(a), "device_id=id+%7E1&level=4&speed=0.1&on=True");
  // The cast gives the null a type, so that the pointer form of the call is chosen.
  EXPECT_THROW(zembra::TypeExtensions::ObjectPublicFieldsToDict(static_cast<const Attributes*>(nullptr)),
               engine::ArgumentError);
}

// The cases sit on both sides of the switch to exponent form: 123456789012345 and 0.0001 stay
// plain, 1e15 and 1e-5 do not. The smallest int64 is written as a subtraction because its digits
// without the sign do not fit the type.
TEST(ValueTextForm, NumbersInTheGeneralFormat) {
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {0.5, "0.5"},           {2.0, "2"},         {-1.25, "-1.25"},     {1e15, "1E+15"},
      {123456789012345.0, "123456789012345"},     {1e-5, "1E-05"},      {0.0001, "0.0001"},
      {1.5e300, "1.5E+300"},  {0.0, "0"},         {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {false, "False"},       {"text", "text"},   {0.1, "0.1"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(zembra::ValueTextForm(value), text) << value.dump();
  EXPECT_FALSE(zembra::ValueTextForm(nullptr).has_value());
}

}  // namespace
