// The resolution rules one by one: the sticky/override decision table, value
// conversions, version order and the weighted draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Random.h"
#include "tests/zembralib_remoteconfig/RemoteConfigTestSupport.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace remoteconfigtest {
namespace {

using zembra::ConfigData;
using zembra::ConfigFieldType;
using zembra::ConfigValue;
using zembra::GeneralValue;
using zembra::PropSetting;
using zembra::PropValueSetting;
using zembra::RemoteConfigBase;

// A record with a single field, for the decision table.
class OneField : public zembra::ConfigRecord<OneField, zembra::ConfigBase> {
 public:
  std::int64_t level = 0;
  // ConfigBase's own fields are left out of the list, so filling this record resolves level and
  // nothing else. The list is a function static because callers get a reference to it.
  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields{zembra::ConfigFieldOf("level", &OneField::level)};
    return fields;
  }
};

// Each row builds a ConfigData by hand, fills it and checks four results: the value, whether a
// number was drawn, what is reported for the experiment and what stays remembered. In these rows
// an entry stands whenever override is off, even under another experiment. With override on it
// stands only if the setting is sticky and the experiment name matches.
TEST(FillConfigObject, StickyAndOverrideDecisionTable) {
  // The remembered value 2 is among the values offered, so only the
  // stickiness flags decide whether it stands.
  const std::vector<PropValueSetting> two{{GeneralValue(1), 1.0f}, {GeneralValue(2), 1.0f}};
  // The single value is 2 as well, so in rows with this list level is 2 whether or not the entry
  // was used. There the difference shows in the reported value: the row with override off counts,
  // the other two do not.
  const std::vector<PropValueSetting> one{{GeneralValue(2), 1.0f}};
  struct Case {
    const char* what;
    bool stickyEntry;
    const char* stickyExperiment;
    bool isSticky;
    bool overrideSticky;
    std::vector<PropValueSetting> values;
    bool usesRemembered;
    // Whether the result is listed in selectedExperimentValues. In the table this holds when
    // several values are offered or a remembered one was used; a lone value without a usable entry
    // is a plain setting and is not reported.
    bool counts;
  } cases[] = {
      {"no entry, many values", false, "", true, false, two, false, true},
      {"no entry, one value", false, "", false, true, one, false, false},
      {"entry, override off, other experiment", true, "other", true, false, two, true, true},
      {"entry, override off, not sticky", true, "other", false, false, one, true, true},
      {"entry, override on, sticky, same experiment", true, "exp", true, true, two, true, true},
      {"entry, override on, sticky, other experiment", true, "other", true, true, two, false, true},
      {"entry, override on, not sticky, same experiment", true, "exp", false, true, one, false, false},
  };
  for (const Case& c : cases) {
    ConfigData data;
    // The setting is stored under the field name level while its experiment is called exp. The two
    // names differ on purpose in every row, so a lookup by the wrong one fails the checks below.
    data.configSettings.propSettings.set("level", PropSetting::Restored("exp", c.isSticky, c.overrideSticky, c.values));
    if (c.stickyEntry) data.stickyPropertyValues.set("level", {GeneralValue(2), std::string(c.stickyExperiment)});
    // A remembered value is used without a draw; a draw among many values
    // takes one number from the shared generator.
    engine::Random::InitState(11);
    // This is the first number that seed 11 gives. After reseeding, the fill runs and one more
    // number is taken: if it is the same one, the fill consumed nothing; if it differs, the fill
    // has advanced the generator.
    const float firstNumber = engine::Random::value();
    engine::Random::InitState(11);
    // The last argument false asks for a new record, which ends up in data.config, so nothing
    // carries over from one row to the next.
    RemoteConfigBase::FillConfigObject(OneField::Type(), data, false);
    const bool drew = engine::Random::value() != firstNumber;

    // The record is held through its base type, so it has to be cast back before level can be
    // read. The cast is unchecked and relies on OneField::Type() having been passed above.
    const std::int64_t level = std::static_pointer_cast<OneField>(data.config)->level;
    if (c.usesRemembered) {
      EXPECT_EQ(level, 2) << c.what;
      EXPECT_FALSE(drew) << c.what;
    } else {
      // Which value a draw gives is not predicted here, only that two values cost a number and one
      // value costs none.
      EXPECT_EQ(drew, c.values.size() > 1) << c.what;
    }
    EXPECT_EQ(data.selectedExperimentValues.contains("exp"), c.counts) << c.what;
    if (c.counts) {
      // Selected values are kept as text, so a level of 2 is reported as "2".
      EXPECT_EQ(*data.selectedExperimentValues.find("exp"), std::to_string(level)) << c.what;
    }
    // Sticky settings remember the value under the setting's name; others forget it.
    const zembra::StickyPropertyValue* sticky = data.stickyPropertyValues.find("level");
    // The entry is rewritten under the experiment in effect: a 2 remembered under other is filed
    // under exp afterwards. In the row that is not sticky with override off, the entry is used for
    // this fill and then erased.
    if (c.isSticky) {
      ASSERT_NE(sticky, nullptr) << c.what;
      EXPECT_EQ(sticky->value, level) << c.what;
      EXPECT_EQ(sticky->experimentName, "exp") << c.what;
    } else {
      EXPECT_EQ(sticky, nullptr) << c.what;
    }
  }
}

// A record with one floating field, for values compared by their text form.
class SleepField : public zembra::ConfigRecord<SleepField, zembra::ConfigBase> {
 public:
  double tap_sleep = 0;
  // tap_sleep is the only field listed, so in a fill of this record nothing else can take a number
  // from the generator. The comparison of two draws from one seed in the next test depends on
  // that.
  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields{zembra::ConfigFieldOf("tap_sleep", &SleepField::tap_sleep)};
    return fields;
  }
};

// A remembered value stands only while the setting still offers it; else it
// gets a fresh weighted draw, as a new device would.
TEST(FillConfigObject, ARememberedValueTheSettingNoLongerOffersIsDrawnAgain) {
  const auto w = [](GeneralValue v, float weight) { return PropValueSetting{std::move(v), weight}; };
  const std::vector<PropValueSetting> v2{w(0.15, 1), w(0.3, 1)};
  struct Case {
    const char* what;
    GeneralValue remembered;
    const char* rememberedUnder;
    bool overrideSticky;
    std::vector<PropValueSetting> values;
    // True when the remembered value must survive the fill, false when it must be replaced by a
    // draw from values.
    bool kept;
  } cases[] = {
      {"renamed, not offered", GeneralValue(0.25), "tap_sleep_v1", false, v2, false},
      {"renamed, offered", GeneralValue(0.3), "tap_sleep_v1", false, v2, true},
      {"same experiment, override on, no longer offered", GeneralValue(0.25), "tap_sleep_v2", true, v2, false},
      {"offered by its text form (text)", GeneralValue("0.3"), "tap_sleep_v1", false, v2, true},
      {"offered by its text form (2 and 2.0)", GeneralValue(2), "tap_sleep_v1", false, {w(2.0, 1), w(3, 1)}, true},
      {"offered only with weight 0", GeneralValue(0.25), "tap_sleep_v1", false, {w(0.15, 1), w(0.25, 0)}, false},
      {"weight 0 beside the same value with a chance", GeneralValue(0.25), "tap_sleep_v1", false,
       {w(0.25, 0), w(0.15, 1), w(0.25, 1)}, true},
  };
  for (const Case& c : cases) {
    int redrawnToFirst = 0;
    // Forty seeds show that a kept value does not depend on the generator, and give the redrawn
    // rows enough draws to reach both values.
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      ConfigData data;
      data.configSettings.propSettings.set("tap_sleep", PropSetting::Restored("tap_sleep_v2", true, c.overrideSticky,
                                                                              c.values));
      data.stickyPropertyValues.set("tap_sleep", {c.remembered, std::string(c.rememberedUnder)});
      // The direct draw and the fill start from the same seed, so a redraw inside the fill must
      // give exactly the value in fresh. This holds only while the fill takes no other number
      // before its draw. For rows that keep their value, fresh is computed but not used.
      engine::Random::InitState(seed);
      const GeneralValue fresh = RemoteConfigBase::SelectWeightedRandomValue(c.values);
      engine::Random::InitState(seed);
      RemoteConfigBase::FillConfigObject(SleepField::Type(), data, false);

      const GeneralValue expected = c.kept ? c.remembered : fresh;
      // The expected value goes through the same conversion as the field, so a remembered text
      // "0.3" is compared as the double 0.3 and an integer 2 as 2.0.
      EXPECT_EQ(ConfigValue(static_cast<const SleepField&>(*data.config).tap_sleep),
                zembra::ConvertToFieldType(expected, ConfigFieldType::Double, "tap_sleep"))
          << c.what << ", seed " << seed;
      // Remembered and reported under the experiment in effect, either way.
      EXPECT_EQ(data.stickyPropertyValues.find("tap_sleep")->value, expected) << c.what;
      // The entry was remembered as tap_sleep_v1 in most rows, so the new name shows that a kept
      // value moves over to the renamed experiment instead of staying under its old name.
      EXPECT_EQ(data.stickyPropertyValues.find("tap_sleep")->experimentName, "tap_sleep_v2") << c.what;
      EXPECT_EQ(*data.selectedExperimentValues.find("tap_sleep_v2"), zembra::ValueText(expected)) << c.what;
      // A fresh draw never gives back a value that is not offered.
      if (!c.kept) {
        // In the row where 0.25 has weight 0 the list does contain the remembered value, so this
        // also shows that the redraw cannot bring it back through a zero weight.
        EXPECT_NE(zembra::ValueText(expected), zembra::ValueText(c.remembered)) << c.what;
      }
      // Adds 1 for a redraw that gave the first value of the list and 0 otherwise, so the total
      // lies between 0 and 40.
      redrawnToFirst += !c.kept && expected == c.values.front().value;
    }
    // The fresh draws follow the weights: both arms of 1:1 come up.
    if (!c.kept && c.values == v2) {
      // With even weights about 20 of the 40 draws should give 0.15, and 6 to 34 are accepted. The
      // row with a zero weight is kept out by the comparison with v2: 0.15 is its only possible
      // result, so it would count 40.
      EXPECT_GT(redrawnToFirst, 5) << c.what;
      EXPECT_LT(redrawnToFirst, 35) << c.what;
    }
  }
}

// An experiment with no values has nothing to draw: a remembered value
// stands as it always did, and without one the resolution fails.
TEST(FillConfigObject, AnExperimentWithNoValuesKeepsItsRememberedValue) {
  // The list of values is empty in both rounds, so the check that a value is still offered has
  // nothing to compare with and must not reject the entry.
  for (const bool overrideSticky : {false, true}) {
    ConfigData data;
    data.configSettings.propSettings.set("tap_sleep", PropSetting::Restored("tap_sleep_v2", true, overrideSticky, {}));
    // With override on, only a value remembered under this very experiment stands.
    data.stickyPropertyValues.set("tap_sleep",
                                  {GeneralValue(0.25), std::string(overrideSticky ? "tap_sleep_v2" : "tap_sleep_v1")});
    RemoteConfigBase::FillConfigObject(SleepField::Type(), data, false);
    EXPECT_EQ(static_cast<const SleepField&>(*data.config).tap_sleep, 0.25);
    EXPECT_EQ(*data.selectedExperimentValues.find("tap_sleep_v2"), "0.25");
  }
  ConfigData none;
  none.configSettings.propSettings.set("tap_sleep", PropSetting::Restored("tap_sleep_v2", true, false, {}));
  // No entry and no values leave only a draw from an empty list, which SelectWeightedRandomValue
  // refuses with this same error type.
  EXPECT_THROW(RemoteConfigBase::FillConfigObject(SleepField::Type(), none, false), engine::ArgumentError);
}

TEST(FillConfigObject, AppendFillsTheSameRecordAndMissingSettingsFail) {
  ConfigData data;
  data.configSettings.propSettings.set("level", PropSetting("level", std::nullopt, false, true, {{GeneralValue(3), 1}}));
  RemoteConfigBase::FillConfigObject(OneField::Type(), data, false);
  // Holding a second pointer keeps the first record alive, so equal pointers after the next fill
  // mean the same object and not a new one at a reused address.
  const auto first = data.config;
  data.configSettings.propSettings.set("level", PropSetting("level", std::nullopt, false, true, {{GeneralValue(4), 1}}));
  RemoteConfigBase::FillConfigObject(OneField::Type(), data, true);
  EXPECT_EQ(data.config, first);
  // Read through the old pointer: whoever kept the record from the first fill sees the appended
  // value 4.
  EXPECT_EQ(std::static_pointer_cast<OneField>(first)->level, 4);

  data.configSettings.propSettings.erase("level");
  try {
    RemoteConfigBase::FillConfigObject(OneField::Type(), data, true);
    ADD_FAILURE() << "filled without a setting";
  } catch (const engine::InvalidDataError& e) {
    // The message must name the property, as it is what tells which setting a document lacks. An
    // exception of another type is not caught here and fails the test.
    EXPECT_STREQ(e.what(), "Config settings does not contain a setting for property 'level'");
  }
}

// The library's own settings are optional: a game's document that leaves
// them out resolves them to their defaults, and a value remembered for one
// of them is forgotten, as no experiment offers it any more.
TEST(FillConfigObject, TheLibrarysSettingsAreOptionalWithTheirDefaults) {
  ConfigData data;
  data.configSettings.propSettings.set("level", PropSetting("level", std::nullopt, false, true, {{GeneralValue(3), 1}}));
  // The remembered 60 differs from the default 1800, so the result shows whether the entry was
  // used although no setting exists for it.
  data.stickyPropertyValues.set("session_inactivity_timeout_sec", zembra::StickyPropertyValue{GeneralValue(60), "t"});
  // OneField's own list leaves out the library's fields, so a type is put together by hand with
  // both lists joined. CreateInstance still makes a OneField, which inherits those fields from
  // ConfigBase and therefore has room for them.
  const zembra::ConfigType type{"WithBase", &OneField::CreateInstance, []() -> const zembra::ConfigFieldList& {
                                  static const auto all =
                                      zembra::ExtendFields(zembra::ConfigBase::StaticFields(), OneField::StaticFields());
                                  return all;
                                }};
  RemoteConfigBase::FillConfigObject(type, data, false);
  EXPECT_EQ(data.config->session_inactivity_timeout_sec, 1800);
  EXPECT_EQ(data.config->ios_app_id, "");
  EXPECT_EQ(data.stickyPropertyValues.find("session_inactivity_timeout_sec"), nullptr);

  // Given, they are read like any other setting.
  data.configSettings.propSettings.set("session_inactivity_timeout_sec",
                                       PropSetting("t", std::nullopt, false, true, {{GeneralValue(90), 1}}));
  // This fill makes a new record. The old entry is gone by now and a single value is offered, so
  // 90 is the only possible result.
  RemoteConfigBase::FillConfigObject(type, data, false);
  EXPECT_EQ(data.config->session_inactivity_timeout_sec, 90);
}

TEST(ConvertToFieldType, Conversions) {
  struct Case {
    GeneralValue value;
    ConfigFieldType type;
    ConfigValue expected;
  } cases[] = {
      {GeneralValue(30), ConfigFieldType::Long, std::int64_t{30}},
      {GeneralValue(30), ConfigFieldType::Int, std::int32_t{30}},
      {GeneralValue(1), ConfigFieldType::Double, 1.0},
      {GeneralValue(0.25), ConfigFieldType::Float, 0.25f},
      {GeneralValue(0.3), ConfigFieldType::Float, 0.3f},
      {GeneralValue(2.5), ConfigFieldType::Int, std::int32_t{2}},
      {GeneralValue(3.5), ConfigFieldType::Int, std::int32_t{4}},
      {GeneralValue(-2.5), ConfigFieldType::Long, std::int64_t{-2}},
      {GeneralValue(2.6), ConfigFieldType::Long, std::int64_t{3}},
      {GeneralValue(" 0.75 "), ConfigFieldType::Double, 0.75},
      {GeneralValue("-12"), ConfigFieldType::Int, std::int32_t{-12}},
      {GeneralValue("+12"), ConfigFieldType::Long, std::int64_t{12}},
      {GeneralValue("1e3"), ConfigFieldType::Float, 1000.0f},
      {GeneralValue(true), ConfigFieldType::String, std::string("True")},
      {GeneralValue(false), ConfigFieldType::String, std::string("False")},
      {GeneralValue(0.5), ConfigFieldType::String, std::string("0.5")},
      {GeneralValue(7), ConfigFieldType::String, std::string("7")},
      {GeneralValue("TRUE"), ConfigFieldType::Bool, true},
      {GeneralValue(0), ConfigFieldType::Bool, false},
      {GeneralValue(true), ConfigFieldType::Int, std::int32_t{1}},
      {GeneralValue(2147483647), ConfigFieldType::Int, std::int32_t{2147483647}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zembra::ConvertToFieldType(c.value, c.type, "f"), c.expected)
        << c.value.dump() << " as " << zembra::ToString(c.type);
  }

  // Text for a whole field must itself be a whole number: "3.5" is refused as Int, although the
  // number 3.5 is rounded to 4 above.
  struct Bad {
    GeneralValue value;
    ConfigFieldType type;
    // The message quotes the text as it was given, so ' NAN ' keeps its spaces even though parsing
    // ignores them.
    const char* message;
  } formatErrors[] = {
      {GeneralValue("slow"), ConfigFieldType::Float, "Config value 'slow' for property 'f' is not a valid Float"},
      {GeneralValue("3.5"), ConfigFieldType::Int, "Config value '3.5' for property 'f' is not a valid Int"},
      {GeneralValue(""), ConfigFieldType::Long, "Config value '' for property 'f' is not a valid Long"},
      {GeneralValue("yes"), ConfigFieldType::Bool, "Config value 'yes' for property 'f' is not a valid Bool"},
      // Non-finite numbers given as text: a NaN input pause blocks every tap.
      {GeneralValue("nan"), ConfigFieldType::Float, "Config value 'nan' for property 'f' is not a valid Float"},
      {GeneralValue("inf"), ConfigFieldType::Float, "Config value 'inf' for property 'f' is not a valid Float"},
      {GeneralValue("-Infinity"), ConfigFieldType::Double,
       "Config value '-Infinity' for property 'f' is not a valid Double"},
      {GeneralValue(" NAN "), ConfigFieldType::Double, "Config value ' NAN ' for property 'f' is not a valid Double"},
  };
  for (const Bad& b : formatErrors) {
    try {
      zembra::ConvertToFieldType(b.value, b.type, "f");
      ADD_FAILURE() << "converted " << b.value.dump();
    } catch (const engine::FormatError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
  // Well-formed numbers outside the range raise InvalidDataError and not FormatError, whether they
  // come as a number or as text. The first value is one above the largest Int, 2147483647, which
  // still converts in the table above.
  const GeneralValue overflows[] = {GeneralValue(2147483648LL), GeneralValue(3e9), GeneralValue("99999999999"),
                                    GeneralValue(std::numeric_limits<std::uint64_t>::max())};
  for (const GeneralValue& v : overflows) {
    EXPECT_THROW(zembra::ConvertToFieldType(v, ConfigFieldType::Int, "f"), engine::InvalidDataError) << v.dump();
  }
  // 1e300 is finite as a double but lies beyond the largest float, about 3.4e38, so it must be
  // refused and not become infinity. The same goes for 1e39 given as text.
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue(1e300), ConfigFieldType::Float, "f"), engine::InvalidDataError);
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue("1e39"), ConfigFieldType::Float, "f"), engine::InvalidDataError);
  // The largest Long is about 9.223e18, so 9.3e18 lies just outside it.
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue(9.3e18), ConfigFieldType::Long, "f"), engine::InvalidDataError);
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue(), ConfigFieldType::String, "f"), engine::NullReferenceError);
}

// Parts are compared as numbers, so 1.10 is above 1.9 and 01.2 equals 1.2. A part that is absent
// ranks below a zero: 1.2 comes before 1.2.0.
TEST(CompareVersionStrings, OrderAndRefusals) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.0.5", "1.0.3", 1}, {"1.0.3", "1.0.3", 0}, {"1.2", "1.2.0", -1},      {"1.2.0", "1.2.0.0", -1},
      {"2.0", "1.99.99.99", 1}, {"1.10", "1.9", 1}, {"0.0", "0.0", 0},         {"01.2", "1.2", 0},
      {"2147483647.0", "1.0", 1},
  };
  for (const Case& c : cases) {
    const int result = RemoteConfigBase::CompareVersionStrings(std::string(c.a), std::string(c.b));
    // Reduces the result to -1, 0 or 1, so only its sign matters and not its size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
  // A version has two to four parts, each made of digits and at most 2147483647. One part, five
  // parts, an empty part, a sign, a trailing space or a trailing dot is refused.
  const char* malformed[] = {"1", "", "1.2.3.4.5", "1..2", "a.b", "1.-2", "1.2 ", "2147483648.0", "1.2."};
  for (const char* text : malformed) {
    EXPECT_THROW(RemoteConfigBase::CompareVersionStrings(std::string(text), std::string("1.0")), engine::FormatError)
        << text;
  }
  // An absent version is a different error from a malformed one. Start-up with an unversioned
  // default document beside a cached copy fails with this type too.
  EXPECT_THROW(RemoteConfigBase::CompareVersionStrings(std::nullopt, std::string("1.0")), engine::ArgumentError);
}

TEST(SelectWeightedRandomValue, DistributionFollowsTheWeights) {
  engine::Random::InitState(12345);
  const std::vector<PropValueSetting> oneToThree{{GeneralValue("first"), 1.0f}, {GeneralValue("second"), 3.0f}};
  int first = 0;
  for (int i = 0; i < 10000; ++i) first += RemoteConfigBase::SelectWeightedRandomValue(oneToThree) == "first";
  // A weight of 1 out of 4 should win 2500 of 10000 draws. The standard deviation is about 43, so
  // a margin of 200 is wide, and the fixed seed makes the count repeatable.
  EXPECT_NEAR(first, 2500, 200);

  const std::vector<PropValueSetting> zeros{{GeneralValue("a"), 0.0f}, {GeneralValue("b"), 0.0f}};
  // When all weights are zero there is no chance to share out, and the last value is the one
  // returned.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(RemoteConfigBase::SelectWeightedRandomValue(zeros), "b");

  const std::vector<PropValueSetting> zeroFirst{{GeneralValue("never"), 0.0f}, {GeneralValue("always"), 2.0f},
                                                {GeneralValue("never2"), 0.0f}};
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(RemoteConfigBase::SelectWeightedRandomValue(zeroFirst), "always");
}

// The position r is given directly, so both ends can be tested without waiting for the generator
// to hit them. With weights 1 and 1 the total is 2: r = 0.49 lands at 0.98, in the first value,
// while 0.5 lands exactly on 1 and belongs to the second. At r = 1 the last value with a weight
// above zero is picked.
TEST(SelectWeightedRandomValue, WeightZeroIsNeverPickedAtEitherEnd) {
  struct Case {
    std::vector<float> weights;
    float r;
    std::size_t picked;
  } cases[] = {
      {{1, 0}, 1.0f, 0},       {{1, 0, 2, 0}, 1.0f, 2}, {{0, 1}, 0.0f, 1},
      {{0, 0, 0}, 1.0f, 2},    {{0, 0, 0}, 0.0f, 2},    {{1, 1}, 0.5f, 1},
      {{1, 1}, 0.49f, 0},      {{3, 1}, 1.0f, 1},
  };
  for (const Case& c : cases) {
    std::vector<PropValueSetting> values;
    // Each value is its own index, so the returned value tells which position was picked.
    for (std::size_t i = 0; i < c.weights.size(); ++i) values.push_back({GeneralValue(static_cast<int>(i)), c.weights[i]});
    EXPECT_EQ(RemoteConfigBase::SelectWeightedValueAt(values, c.r), static_cast<int>(c.picked))
        << "r = " << c.r << ", " << c.weights.size() << " weights";
  }
}

TEST(SelectWeightedRandomValue, SingleValueDrawsNothingAndNoneFails) {
  engine::Random::InitState(7);
  const float expected = engine::Random::value();
  engine::Random::InitState(7);
  // A lone value is returned even with weight 0, as there is nothing to choose between.
  EXPECT_EQ(RemoteConfigBase::SelectWeightedRandomValue({{GeneralValue(1), 0.0f}}), 1);
  EXPECT_EQ(engine::Random::value(), expected) << "a single value must not consume a random number";
  EXPECT_THROW(RemoteConfigBase::SelectWeightedRandomValue({}), engine::ArgumentError);
}

TEST(ListenerList, AddRemoveAndRaiseFromManyThreads) {
  zembra::ListenerList<int> list;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Four threads share the list, so a Raise may also call listeners that other threads have
        // added at that moment. The counter is atomic because those calls can overlap.
        const auto id = list.Add([&](const int& v) { calls += v; });
        list.Raise(1);
        EXPECT_TRUE(list.Remove(id));
      }
    });
  }
  for (auto& t : threads) t.join();
  // The 4 threads raise 200 times each, and each raise reaches at least the thread's own listener,
  // which makes 800. Listeners of other threads can only add to that, so no exact count is
  // possible.
  EXPECT_GE(calls.load(), 800);
  EXPECT_FALSE(list.HasListeners());

  // A failing listener does not keep the next one from being told.
  bool second = false;
  list.Add([](const int&) { throw engine::InvalidOperationError("listener failed"); });
  list.Add([&](const int&) { second = true; });
  // The failure still reaches the caller of Raise, but only after the remaining listeners have
  // been called.
  EXPECT_THROW(list.Raise(0), engine::InvalidOperationError);
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace remoteconfigtest
