// The resolution rules one by one: the sticky/override decision table, value
// conversions, version order and the weighted draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/Errors.h"
#include "engine/core/Random.h"
#include "tests/zembralib_remoteconfig/RemoteConfigTestSupport.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"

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
  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields{zembra::ConfigFieldOf("level", &OneField::level)};
    return fields;
  }
};

TEST(FillConfigObject, StickyAndOverrideDecisionTable) {
  const std::vector<PropValueSetting> two{{GeneralValue(1), 1.0f}, {GeneralValue(2), 1.0f}};
  const std::vector<PropValueSetting> one{{GeneralValue(5), 1.0f}};
  struct Case {
    const char* what;
    bool stickyEntry;
    const char* stickyExperiment;
    bool isSticky;
    bool overrideSticky;
    std::vector<PropValueSetting> values;
    bool usesRemembered;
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
    data.configSettings.propSettings.set("level", PropSetting::Restored("exp", c.isSticky, c.overrideSticky, c.values));
    if (c.stickyEntry) data.stickyPropertyValues.set("level", {GeneralValue(99), std::string(c.stickyExperiment)});
    RemoteConfigBase::FillConfigObject(OneField::Type(), data, false);

    const std::int64_t level = std::static_pointer_cast<OneField>(data.config)->level;
    if (c.usesRemembered) {
      EXPECT_EQ(level, 99) << c.what;
    } else {
      EXPECT_NE(level, 99) << c.what;
    }
    EXPECT_EQ(data.selectedExperimentValues.contains("exp"), c.counts) << c.what;
    if (c.counts) {
      EXPECT_EQ(*data.selectedExperimentValues.find("exp"), std::to_string(level)) << c.what;
    }
    // Sticky settings remember the value under the setting's name; others forget it.
    const zembra::StickyPropertyValue* sticky = data.stickyPropertyValues.find("level");
    if (c.isSticky) {
      ASSERT_NE(sticky, nullptr) << c.what;
      EXPECT_EQ(sticky->value, level) << c.what;
      EXPECT_EQ(sticky->experimentName, "exp") << c.what;
    } else {
      EXPECT_EQ(sticky, nullptr) << c.what;
    }
  }
}

TEST(FillConfigObject, AppendFillsTheSameRecordAndMissingSettingsFail) {
  ConfigData data;
  data.configSettings.propSettings.set("level", PropSetting("level", std::nullopt, false, true, {{GeneralValue(3), 1}}));
  RemoteConfigBase::FillConfigObject(OneField::Type(), data, false);
  const auto first = data.config;
  data.configSettings.propSettings.set("level", PropSetting("level", std::nullopt, false, true, {{GeneralValue(4), 1}}));
  RemoteConfigBase::FillConfigObject(OneField::Type(), data, true);
  EXPECT_EQ(data.config, first);
  EXPECT_EQ(std::static_pointer_cast<OneField>(first)->level, 4);

  data.configSettings.propSettings.erase("level");
  try {
    RemoteConfigBase::FillConfigObject(OneField::Type(), data, true);
    ADD_FAILURE() << "filled without a setting";
  } catch (const engine::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Config settings does not contain a setting for property 'level'");
  }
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

  struct Bad {
    GeneralValue value;
    ConfigFieldType type;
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
  const GeneralValue overflows[] = {GeneralValue(2147483648LL), GeneralValue(3e9), GeneralValue("99999999999"),
                                    GeneralValue(std::numeric_limits<std::uint64_t>::max())};
  for (const GeneralValue& v : overflows) {
    EXPECT_THROW(zembra::ConvertToFieldType(v, ConfigFieldType::Int, "f"), engine::InvalidDataError) << v.dump();
  }
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue(1e300), ConfigFieldType::Float, "f"), engine::InvalidDataError);
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue("1e39"), ConfigFieldType::Float, "f"), engine::InvalidDataError);
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue(9.3e18), ConfigFieldType::Long, "f"), engine::InvalidDataError);
  EXPECT_THROW(zembra::ConvertToFieldType(GeneralValue(), ConfigFieldType::String, "f"), engine::NullReferenceError);
}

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
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
  const char* malformed[] = {"1", "", "1.2.3.4.5", "1..2", "a.b", "1.-2", "1.2 ", "2147483648.0", "1.2."};
  for (const char* text : malformed) {
    EXPECT_THROW(RemoteConfigBase::CompareVersionStrings(std::string(text), std::string("1.0")), engine::FormatError)
        << text;
  }
  EXPECT_THROW(RemoteConfigBase::CompareVersionStrings(std::nullopt, std::string("1.0")), engine::ArgumentError);
}

TEST(SelectWeightedRandomValue, DistributionFollowsTheWeights) {
  engine::Random::InitState(12345);
  const std::vector<PropValueSetting> oneToThree{{GeneralValue("first"), 1.0f}, {GeneralValue("second"), 3.0f}};
  int first = 0;
  for (int i = 0; i < 10000; ++i) first += RemoteConfigBase::SelectWeightedRandomValue(oneToThree) == "first";
  EXPECT_NEAR(first, 2500, 200);

  const std::vector<PropValueSetting> zeros{{GeneralValue("a"), 0.0f}, {GeneralValue("b"), 0.0f}};
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(RemoteConfigBase::SelectWeightedRandomValue(zeros), "b");

  const std::vector<PropValueSetting> zeroFirst{{GeneralValue("never"), 0.0f}, {GeneralValue("always"), 2.0f},
                                                {GeneralValue("never2"), 0.0f}};
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(RemoteConfigBase::SelectWeightedRandomValue(zeroFirst), "always");
}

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
    for (std::size_t i = 0; i < c.weights.size(); ++i) values.push_back({GeneralValue(static_cast<int>(i)), c.weights[i]});
    EXPECT_EQ(RemoteConfigBase::SelectWeightedValueAt(values, c.r), static_cast<int>(c.picked))
        << "r = " << c.r << ", " << c.weights.size() << " weights";
  }
}

TEST(SelectWeightedRandomValue, SingleValueDrawsNothingAndNoneFails) {
  engine::Random::InitState(7);
  const float expected = engine::Random::value();
  engine::Random::InitState(7);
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
        const auto id = list.Add([&](const int& v) { calls += v; });
        list.Raise(1);
        EXPECT_TRUE(list.Remove(id));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(calls.load(), 800);
  EXPECT_FALSE(list.HasListeners());

  // A failing listener does not keep the next one from being told.
  bool second = false;
  list.Add([](const int&) { throw engine::InvalidOperationError("listener failed"); });
  list.Add([&](const int&) { second = true; });
  EXPECT_THROW(list.Raise(0), engine::InvalidOperationError);
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace remoteconfigtest
