// Reading settings documents: the four property forms, their defaults, the
// derived experiment names and every way a document is refused.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/remoteconfig/GeneralValue.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace {

using zembra::ConfigSettings;
using zembra::GeneralValue;
using zembra::PropSetting;
using zembra::RemoteConfigBase;

ConfigSettings Read(const std::string& json) { return RemoteConfigBase::ReadSimplifiedConfigSettingsJson(json); }

// The one setting of a one-property document (a copy: the settings are a temporary).
PropSetting Only(const ConfigSettings& settings) {
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(settings.propSettings.size(), 1u);
  return settings.propSettings.begin()->second;
}

// One document holds each form a property can take: a bare value, an array of values, an object
// with "value" and an object with "values". The flags differ by form: single values default to not
// sticky but overriding, lists of alternatives to sticky and not overriding.
TEST(ConfigSettingsDocument, FourFormsWithTheirDefaults) {
  const ConfigSettings s = Read(R"({
    "_version": "1.2.3",
    "_comment": {"anything": [null]},
    "tap_sleep": 0.3,
    "speed": [1, 2, 3],
    "game_name": {"value": "Brimple", "isSticky": true},
    "colour": {"experimentName": "colour_test", "values": [{"value": "red", "weight": 1}, {"value": "blue", "weight": 3}]}
  })");
  EXPECT_EQ(s.version, "1.2.3");
  // Six members but four settings: "_version" and "_comment" are not properties, and the comment's
  // content is not checked as one.
  ASSERT_EQ(s.propSettings.size(), 4u);
  std::vector<std::string> order;
  for (const auto& [name, _] : s.propSettings) order.push_back(name);
  // Iteration follows the order of the document, not the alphabet.
  EXPECT_EQ(order, (std::vector<std::string>{"tap_sleep", "speed", "game_name", "colour"}));

  // find() dereferences straight to the PropSetting, while iteration gives pairs of name and
  // setting.
  const PropSetting& plain = *s.propSettings.find("tap_sleep");
  EXPECT_EQ(plain.experimentName, "tapsleep");
  EXPECT_FALSE(plain.isSticky);
  EXPECT_TRUE(plain.overrideSticky);
  ASSERT_EQ(plain.propValueSettings.size(), 1u);
  EXPECT_TRUE(plain.propValueSettings[0].value.is_number_float());
  EXPECT_EQ(plain.propValueSettings[0].weight, 1.0f);

  const PropSetting& array = *s.propSettings.find("speed");
  // The stripped property name, then each value's text, joined by underscores.
  EXPECT_EQ(array.experimentName, "speed_1_2_3");
  EXPECT_TRUE(array.isSticky);
  EXPECT_FALSE(array.overrideSticky);
  ASSERT_EQ(array.propValueSettings.size(), 3u);
  EXPECT_TRUE(array.propValueSettings[2].value.is_number_integer());
  // The array form shares a total weight of 1 evenly: three values get 1/3 each.
  EXPECT_EQ(array.propValueSettings[2].weight, 1.0f / 3.0f);

  const PropSetting& single = *s.propSettings.find("game_name");
  EXPECT_EQ(single.experimentName, "gamename");
  EXPECT_TRUE(single.isSticky);
  // Only isSticky was given, so overrideSticky keeps the default of the single-value form.
  EXPECT_TRUE(single.overrideSticky);
  EXPECT_EQ(single.propValueSettings[0].value, "Brimple");

  const PropSetting& experiment = *s.propSettings.find("colour");
  EXPECT_EQ(experiment.experimentName, "colour_test");
  EXPECT_TRUE(experiment.isSticky);
  EXPECT_FALSE(experiment.overrideSticky);
  ASSERT_EQ(experiment.propValueSettings.size(), 2u);
  EXPECT_EQ(experiment.propValueSettings[1].value, "blue");
  // Weights stay as written; 1 and 3 are not scaled to 0.25 and 0.75.
  EXPECT_EQ(experiment.propValueSettings[1].weight, 3.0f);
}

TEST(ConfigSettingsDocument, EdgeForms) {
  {
    const ConfigSettings s = Read(R"({"_version": "2.0"})");
    EXPECT_EQ(s.version, "2.0");
    EXPECT_TRUE(s.propSettings.empty());
  }
  // A document without a version is accepted, and the absence stays visible as nullopt.
  EXPECT_EQ(Read(R"({"a": 1})").version, std::nullopt);
  {
    // Only the first item's kind is tested; 1/3 in 32-bit float.
    const PropSetting p = Only(Read(R"({"mixed": [1, "a", true]})"));
    EXPECT_EQ(p.experimentName, "mixed_1_a_True");
    for (const auto& v : p.propValueSettings) EXPECT_EQ(v.weight, 0.33333334f);
  }
  {
    // "value" wins over "values" and keeps the single-value defaults.
    const PropSetting p = Only(Read(R"({"n": {"value": 5, "values": [{"value": 1}]}})"));
    EXPECT_FALSE(p.isSticky);
    EXPECT_TRUE(p.overrideSticky);
    ASSERT_EQ(p.propValueSettings.size(), 1u);
    EXPECT_EQ(p.propValueSettings[0].value, 5);
  }
  // false and 0 are real values: "value" counts as missing only when it is absent or null, so a
  // test for truth would wrongly refuse these.
  for (const char* falsy : {R"({"n": {"value": false}})", R"({"n": {"value": 0}})"}) {
    const PropSetting p = Only(Read(falsy));
    EXPECT_EQ(p.propValueSettings.size(), 1u) << falsy;
    EXPECT_EQ(p.experimentName, "n") << falsy;
  }
  {
    // One item and no name: the stripped property name alone; absent weight is 0.
    const PropSetting p = Only(Read(R"({"anim-delay": {"values": [{"value": 2.5}]}})"));
    EXPECT_EQ(p.experimentName, "animdelay");
    EXPECT_EQ(p.propValueSettings[0].weight, 0.0f);
  }
  {
    // Object forms may override both flags; an item may lack its value.
    const PropSetting p = Only(Read(
        R"({"x": {"experimentName": "e", "isSticky": false, "overrideSticky": true, "values": [{"weight": 2}, {"value": 1}]}})"));
    EXPECT_FALSE(p.isSticky);
    EXPECT_TRUE(p.overrideSticky);
    // A missing value is tolerated here because the experiment is named; deriving a name from such
    // an item throws, as EveryRefusal shows.
    EXPECT_TRUE(p.propValueSettings[0].value.is_null());
    EXPECT_EQ(p.propValueSettings[0].weight, 2.0f);
  }
  {
    // An explicit null name counts as absent: the name is derived.
    const PropSetting p = Only(Read(R"({"x": {"experimentName": null, "value": 1}})"));
    EXPECT_EQ(p.experimentName, "x");
  }
}

// Each value is turned into its text form and then stripped to letters and digits. So 0.5 gives
// "05", -3 gives "3", 1e20 goes through "1E+20" to "1E20", and 0.00001 through "1E-05" to "1E05".
// A single value adds nothing to the property name, while an empty "values" list leaves the
// joining underscore at the end.
TEST(ConfigSettingsDocument, DerivedExperimentNames) {
  struct Case {
    const char* document;
    const char* name;
  } cases[] = {
      {R"({"tap_sleep": 0.3})", "tapsleep"},
      {R"({"speed": [1, 2, 3]})", "speed_1_2_3"},
      {R"({"bg-colour": {"values": [{"value": "red"}, {"value": "dark blue"}]}})", "bgcolour_red_darkblue"},
      {R"({"anim_load_delay": [0.5, 1.5]})", "animloaddelay_05_15"},
      {R"({"whole": [2.0, -3, 1e20, 0.00001]})", "whole_2_3_1E20_1E05"},
      {R"({"flags": [true, false]})", "flags_True_False"},
      {R"({"näme!": 1})", "nme"},
      {R"({"future_flag": {"values": []}})", "futureflag_"},
  };
  for (const Case& c : cases) EXPECT_EQ(Only(Read(c.document)).experimentName, c.name) << c.document;
}

// Refusals come in several kinds, and callers can tell them apart by type: InvalidDataError for a
// wrong shape or weight, ConfigVersionError for the version, NullReferenceError when no name can
// be derived, and the JSON library's parse_error for text that is not JSON. The weight 1e39 is
// refused because it is beyond the range of a 32-bit float, yet the message still shows the number
// as written.
TEST(ConfigSettingsDocument, EveryRefusal) {
  struct Case {
    const char* document;
    const char* message;  // empty: only the kind of error matters
  } invalid[] = {
      {R"({"p": null})", "Unsupported property type in config: Null"},
      {R"({"p": {"value": null}})", "Either value or values must be set in a property object"},
      {R"({"p": {"isSticky": true}})", "Either value or values must be set in a property object"},
      {R"({"p": [[1], [2]]})", "Unsupported array type in config: Array"},
      {R"({"p": [{"a": 1}]})", "Unsupported array type in config: Object"},
      {R"({"p": [null, 1]})", "Unsupported array type in config: Null"},
      {R"({"p": []})", ""},
      {R"([1, 2])", "A config settings document must be a JSON object, not Array"},
      {R"({"p": {"value": 1, "isSticky": "yes"}})", "Config member 'isSticky' must be a boolean, not String"},
      {R"({"p": {"values": [{"value": 1, "weight": "heavy"}]}})", "Config member 'weight' must be a number, not String"},
      {R"({"p": {"values": {"value": 1}}})", "Config member 'values' must be an array, not Object"},
      {R"({"p": {"values": [{"value": 1, "weight": 1e39}, {"value": 2, "weight": 1}]}})",
       "A weight of property 'p' in config is 1e+39; weights must be finite and not negative"},
      {R"({"p": {"values": [{"value": 1, "weight": -1}, {"value": 2, "weight": 1}]}})",
       "A weight of property 'p' in config is -1; weights must be finite and not negative"},
  };
  for (const Case& c : invalid) {
    try {
      Read(c.document);
      // Reached only when Read did not throw; it records the failure and lets the remaining cases
      // run. An exception of another type is not caught below and ends the test as failed.
      ADD_FAILURE() << "accepted " << c.document;
    } catch (const engine::InvalidDataError& e) {
      if (*c.message) {
        EXPECT_STREQ(e.what(), c.message) << c.document;
      }
    }
  }
  // A version that is not a text is a version error, not an unreadable document.
  for (const char* document : {R"({"_version": 1.1})", R"({"_version": [1, 1]})"}) {
    // The number 1.1 is refused although it looks like a version: only a JSON string is taken.
    EXPECT_THROW(Read(document), zembra::ConfigVersionError) << document;
  }
  // No name can be derived from an alternative without a value.
  EXPECT_THROW(Read(R"({"p": {"values": [{"value": 1}, {"weight": 1}]}})"), engine::NullReferenceError);
  // Not JSON at all: the reader's own error.
  EXPECT_THROW(Read(R"({"p": 1)"), nlohmann::json::parse_error);
  // Empty text is an error, unlike an empty object, which reads as no settings.
  EXPECT_THROW(Read(""), nlohmann::json::parse_error);
}

TEST(ConfigSettingsDocument, TextFormOfValues) {
  struct Case {
    GeneralValue value;
    const char* text;
  } cases[] = {
      {GeneralValue(0.5), "0.5"},       {GeneralValue(2.0), "2"},
      {GeneralValue(-1.25), "-1.25"},   {GeneralValue(0.1), "0.1"},
      {GeneralValue(1e15), "1E+15"},    {GeneralValue(123456789012345.0), "123456789012345"},
      {GeneralValue(0.0001), "0.0001"}, {GeneralValue(0.00001), "1E-05"},
      {GeneralValue(1.5e-300), "1.5E-300"}, {GeneralValue(0.3f), "0.30000001192092896"},
      {GeneralValue(42), "42"},         {GeneralValue(-7), "-7"},
      {GeneralValue(true), "True"},     {GeneralValue(false), "False"},
      {GeneralValue("dark blue"), "dark blue"},
  };
  for (const Case& c : cases) EXPECT_EQ(zembra::ValueText(c.value), c.text) << c.value.dump();
  // A default-constructed value is JSON null, which has no text; this is the same error type that
  // a derived name with a missing value gives.
  EXPECT_THROW(zembra::ValueText(GeneralValue()), engine::NullReferenceError);
}

// The library's own parser serves as the reference, so no expected trees are written out: for each
// text both must give equal values and the same dump.
TEST(OrderedJsonReader, GivesWhatTheLibraryParserGives) {
  std::string many = "{";
  // Forty members over 25 names: k0 to k14 come twice. k0 is first 0 and then 25, and must end as
  // 25 in first place, while k15 to k24 keep their only value.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + (i < 39 ? ", " : "}");
  const std::string documents[] = {
      R"({"b": 1, "a": [1, 2.5, "x", true, null, {"z": {}, "y": []}], "c": {"d": -3, "e": 18446744073709551615}})",
      R"({"dup": 1, "other": 2, "dup": 3})",  // the last duplicate wins in the first one's place
      many,                                   // duplicates beyond the size where the index takes over
      "[]", "3", R"("text")", "\xEF\xBB\xBF{}",
  };
  for (const std::string& text : documents) {
    const GeneralValue expected = GeneralValue::parse(text);
    const GeneralValue actual = zembra::ParseOrderedJson(text);
    EXPECT_EQ(actual, expected) << text;
    EXPECT_EQ(actual.dump(), expected.dump()) << text;  // same member order
  }
  // Covers empty text, input that stops early, a trailing comma, and a second document after a
  // complete one, which must not be silently ignored.
  for (const char* bad : {"", "{", R"({"a": })", "[1,]", "{} {}"}) {
    EXPECT_THROW(zembra::ParseOrderedJson(bad), nlohmann::json::parse_error) << bad;
  }
}

// Only ASCII letters and digits stay, in both the stripping and the pattern
// (the neighbours of each range, and every byte of a UTF-8 letter, go).
TEST(ConfigSettingsDocument, StripSpecialCharsKeepsOnlyAsciiLettersAndDigits) {
  // In the last case each range is closed in by its ASCII neighbours: @ and [ around A to Z, the
  // backtick and { around a to z, / and : around 0 to 9. A bound that is off by one would let one
  // of them through.
  const struct {
    std::string name, stripped;
  } cases[] = {
      {"tap_sleep", "tapsleep"}, {"bg-colour", "bgcolour"}, {"a b\tc", "abc"}, {"\xC3\x84\xC3\x96\xC3\xBC-9", "9"},
      {"", ""},                  {"__", ""},                {"0.5", "05"},    {"@AZ[`az{/09:", "AZaz09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PropSetting::StripSpecialChars(c.name), c.stripped) << c.name;
    // The pattern and the function are two ways to the same result and must agree on every case,
    // the empty string included.
    EXPECT_EQ(std::regex_replace(c.name, PropSetting::NonAlphaNumericsRegex(), ""), c.stripped) << c.name;
  }
}

}  // namespace
