// The two files in the data folder: their exact layout, and what happens
// when one of them cannot be used.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include "zembralib/core/JsonLimits.h"

#include "zembralib/engine/core/Errors.h"
#include "tests/support/GameShapedConfig.h"
#include "tests/zembralib_remoteconfig/RemoteConfigTestSupport.h"
#include "zembralib/remoteconfig/StoredForms.h"
#include "zembralib/engine/EngineAlias.h"

namespace remoteconfigtest {
namespace {

using engine::LogType;
using zembra::ConfigOrigin;
using zembra::GeneralValue;
using Json = nlohmann::ordered_json;

// The exact text is compared, so a changed key order or number format fails as well. An array
// becomes a sticky experiment whose name is derived from its values: 1, 2.5 and x give
// speed_1_25_x, with the dot dropped. Its three weights are one third each, written as the float
// 0.33333334. A single value becomes a plain setting that is not sticky.
TEST(StoredForms, LayoutAndRoundTrip) {
  const zembra::ConfigSettings settings =
      zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(R"({"_version": "1.2", "speed": [1, 2.5, "x"], "on": true})");
  const std::string text = zembra::CachedConfigSettingsToJson(settings).dump();
  EXPECT_EQ(text,
            R"({"version":"1.2","propSettings":{"speed":{"experimentName":"speed_1_25_x","isSticky":true,)"
            R"("overrideSticky":false,"propValueSettings":[{"value":1,"weight":0.33333334},{"value":2.5,"weight":0.33333334},)"
            R"({"value":"x","weight":0.33333334}]},"on":{"experimentName":"on","isSticky":false,"overrideSticky":true,)"
            R"("propValueSettings":[{"value":true,"weight":1.0}]}}})");
  const zembra::ConfigSettings back = zembra::CachedConfigSettingsFromJson(Json::parse(text));
  EXPECT_EQ(back, settings);
  // The kind of number must survive too: 1 is read back as an integer and 2.5 as a floating
  // number. Comparing the settings alone might not notice a 1 that had become 1.0.
  EXPECT_TRUE(back.propSettings.find("speed")->propValueSettings[0].value.is_number_integer());
  EXPECT_TRUE(back.propSettings.find("speed")->propValueSettings[1].value.is_number_float());

  zembra::StickyValues sticky;
  sticky.set("speed", {GeneralValue(2.5), std::string("speed_1_25_x")});
  // A null value and an absent experiment name are both written as null and must be read back as
  // such.
  sticky.set("odd", {GeneralValue(), std::nullopt});
  const std::string stickyText = zembra::StickyValuesToJson(sticky).dump();
  EXPECT_EQ(stickyText,
            R"({"speed":{"value":2.5,"experimentName":"speed_1_25_x"},"odd":{"value":null,"experimentName":null}})");
  EXPECT_EQ(zembra::StickyValuesFromJson(Json::parse(stickyText)), sticky);

  // A setting's stored experiment name is kept as it is, not derived again.
  const auto renamed = zembra::CachedConfigSettingsFromJson(Json::parse(
      R"({"version":null,"propSettings":{"a":{"experimentName":"kept","isSticky":true,"overrideSticky":false,"propValueSettings":[{"value":1,"weight":1},{"value":2,"weight":1}]}}})"));
  // Deriving the name from the values 1 and 2 would give another one, so kept can only come from
  // the file.
  EXPECT_EQ(renamed.propSettings.find("a")->experimentName, "kept");
  EXPECT_EQ(renamed.version, std::nullopt);
}

// Whatever the writer stores, the reader reads back: documents of every form,
// drawn from a fixed seed, through the stored form of the cached copy and back.
TEST(StoredForms, WhateverIsStoredReadsBack) {
  std::mt19937_64 rng(20261224);
  // Gives an index from 0 to n - 1, so n must not be zero. All choices below come from this one
  // generator, which makes a failing round repeatable.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The pieces cover what JSON has to escape: quote, backslash, newline and a control character.
  // The multi-byte pieces are complete UTF-8 sequences, so any joining of them stays valid UTF-8,
  // which dump requires.
  const char* pieces[] = {"a", "Z", "9", " ", "_", "-", "\"", "\\", "\n", "\x01", "\xC3\xA5", "\xE2\x82\xAC", "{", "]"};
  const auto text = [&] {
    std::string s;
    for (std::size_t i = pick(6); i > 0; --i) s += pieces[pick(std::size(pieces))];
    return s;
  };
  const auto plain = [&]() -> Json {
    switch (pick(6)) {
      case 0: return static_cast<std::int64_t>(rng());
      case 1: return rng() | (1ull << 63);  // beyond a signed integer
      case 2: {
        // Random bits can form a NaN or an infinity, which JSON cannot express, so those are
        // replaced. Negative zero is used for that, which puts one more unusual number through the
        // round trip.
        const double d = std::bit_cast<double>(rng());
        return std::isfinite(d) ? d : -0.0;
      }
      case 3: return text();
      case 4: return pick(2) == 0;
      default: return static_cast<double>(pick(100)) / 10.0;
    }
  };
  const auto weight = [&]() -> Json {
    // Weights are kept as floats, so the choices include the largest float and a number near the
    // smallest one above zero. None is negative, as a stored negative weight is refused when read.
    const Json choices[] = {0, 1, 0.3, 3.4028234663852886e38, 1e-45, static_cast<double>(pick(1000)) / 7.0};
    return choices[pick(std::size(choices))];
  };
  const auto property = [&]() -> Json {
    // Cases 2 and 3 both fall to the default, so about half of the properties are objects with
    // optional keys.
    switch (pick(4)) {
      case 0: return plain();
      case 1: {
        Json items = Json::array();
        // The added 1 keeps a plain array from being empty. The values list of an object further
        // down may be empty.
        for (std::size_t i = pick(4) + 1; i > 0; --i) items.push_back(plain());
        return items;
      }
      default: {
        Json object = Json::object();
        if (pick(2)) object["experimentName"] = text();
        if (pick(2)) object["isSticky"] = pick(2) == 0;
        if (pick(2)) object["overrideSticky"] = pick(2) == 0;
        if (pick(3) == 0) {
          object["value"] = plain();
        } else {
          Json values = Json::array();
          for (std::size_t i = pick(4); i > 0; --i) {
            Json item = Json::object();
            // Without a value, a name cannot be derived: give one then.
            if (pick(4) > 0) item["value"] = plain(); else object["experimentName"] = text();
            if (pick(4) > 0) item["weight"] = weight();
            values.push_back(item);
          }
          object["values"] = values;
        }
        return object;
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    Json document = Json::object();
    if (pick(4) > 0) document["_version"] = std::to_string(pick(3)) + "." + std::to_string(pick(20));
    // The leading p keeps a random name from being empty or from matching _version. If a name
    // comes up twice, the later property replaces the earlier one.
    for (std::size_t i = pick(6); i > 0; --i) document["p" + text()] = property();
    const std::string documentText = document.dump();
    SCOPED_TRACE(documentText);
    const zembra::ConfigSettings settings = zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(documentText);
    const std::string stored = zembra::CachedConfigSettingsToJson(settings).dump();
    // The settings are compared and not the document, because reading has already filled in what
    // the document left out, such as names and weights.
    ASSERT_EQ(zembra::CachedConfigSettingsFromJson(zembra::ParseOrderedJson(stored)), settings) << stored;
  }
}

TEST(StoredForms, WrongShapesAreRefused) {
  // Each text is valid JSON, so the parser accepts it and the refusal has to come from the reader.
  // They break one rule each: no object at the top, no propSettings, no experiment name, text for
  // a flag, a negative weight, an array as value, a number as version.
  const char* cached[] = {
      "[]",
      R"({"version": "1.0"})",
      R"({"version": "1.0", "propSettings": {"a": {"isSticky": true, "overrideSticky": false, "propValueSettings": [{"value": 1, "weight": 1}]}}})",
      R"({"version": "1.0", "propSettings": {"a": {"experimentName": "a", "isSticky": "yes", "overrideSticky": false, "propValueSettings": [{"value": 1, "weight": 1}]}}})",
      R"({"version": "1.0", "propSettings": {"a": {"experimentName": "a", "isSticky": true, "overrideSticky": false, "propValueSettings": [{"value": 1, "weight": -1}]}}})",
      R"({"version": "1.0", "propSettings": {"a": {"experimentName": "a", "isSticky": true, "overrideSticky": false, "propValueSettings": [{"value": [1], "weight": 1}]}}})",
      R"({"version": 3, "propSettings": {}})",
  };
  for (const char* text : cached) {
    EXPECT_THROW(zembra::CachedConfigSettingsFromJson(Json::parse(text)), engine::InvalidDataError) << text;
  }
  const char* sticky[] = {"[1, 2]", "null", R"({"a": 5})", R"({"a": {"value": {"x": 1}}})",
                          R"({"a": {"value": 1, "experimentName": 3}})"};
  for (const char* text : sticky) {
    EXPECT_THROW(zembra::StickyValuesFromJson(Json::parse(text)), engine::InvalidDataError) << text;
  }
}

TEST_F(RemoteConfigTest, UnreadableStickyFileIsLoggedAndReplacedWithGoodContent) {
  const char* contents[] = {
      R"({"lives": {"value": 3, "experimentNa)",  // torn
      R"([{"lives": 3}])",                        // wrong shape
      R"({"lives": 3})",                          // edited by hand
      "",                                         // empty
  };
  for (const char* content : contents) {
    WriteData("StickyConfigValues.json", content);
    // A new capture for each content, so a message from an earlier round cannot satisfy the check.
    testsupport::LogCapture log;
    // With no server to reach, the run has to get by on the local files, and the broken sticky
    // file must not keep it from producing a configuration.
    const auto config = Run(kUnreachableUrl);
    ASSERT_NE(config->GetConfig(), nullptr) << content;
    EXPECT_TRUE(log.Contains(LogType::Error, "Failed to load Sticky config values file " +
                                                 (dir_ / "data" / "StickyConfigValues.json").string() + ": "))
        << content;
    // Overwritten with the values of this run.
    const Json stored = Json::parse(ReadData("StickyConfigValues.json"));
    EXPECT_EQ(stored["lives"]["value"], config->GetConfig()->lives) << content;
    // The whole file must read back as the values held in memory, which shows that no part of the
    // broken content was carried over.
    EXPECT_EQ(zembra::StickyValuesFromJson(stored), DataOf(*config).stickyPropertyValues) << content;
  }
}

TEST_F(RemoteConfigTest, StickyValueThatNoLongerFitsItsFieldIsDrawnAgain) {
  WriteData("StickyConfigValues.json",
            R"({"lives": {"value": "many", "experimentName": "lives_1_2_3_4_5_6_7_8_9_10"},)"
            R"( "tap_sleep": {"value": 0.7, "experimentName": "tap_sleep_v1"}})");
  testsupport::LogCapture log;
  const auto config = Run(kUnreachableUrl);
  EXPECT_TRUE(log.Contains(LogType::Warning, "Dropped the sticky config value of 'lives'"));
  // The text "many" cannot become a whole number, so lives is drawn from 1 to 10. A field left
  // unfilled would still be 0.
  EXPECT_GE(config->GetConfig()->lives, 1);
  EXPECT_FLOAT_EQ(config->GetConfig()->tap_sleep, 0.7f) << "the other sticky value is kept";
}

// The first three contents fail while loading: torn text, a version that is no version, and a null
// version. The last one loads, and its 1.0.9 is newer than the default's 1.0.3, but "lots" does
// not fit the whole-number field score_cap, so it fails when applied. Both ways must end at the
// default document.
TEST_F(RemoteConfigTest, UnusableCachedCopyFallsBackToTheDefaultDocument) {
  struct Case {
    const char* content;
    const char* logged;
  } cases[] = {
      {R"({"version": "1.0.9", "propSett)", "Failed to load Cached config settings file: "},
      {R"({"version": "one", "propSettings": {}})", "Failed to load Cached config settings file: "},
      {R"({"version": null, "propSettings": {}})", "Failed to load Cached config settings file: "},
      {R"({"version": "1.0.9", "propSettings": {"score_cap": {"experimentName": "scorecap", "isSticky": false,)"
       R"( "overrideSticky": true, "propValueSettings": [{"value": "lots", "weight": 1.0}]}}})",
       "Failed to apply Cached config settings file, using the default settings: "},
  };
  for (const Case& c : cases) {
    WriteData("CachedConfigSettings.json", c.content);
    testsupport::LogCapture log;
    const auto config = Run(kUnreachableUrl);
    EXPECT_TRUE(log.Contains(LogType::Error, c.logged)) << c.content;
    EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Default) << c.content;
    EXPECT_EQ(config->GetConfig()->score_cap, 1000) << c.content;
  }
}

// A version is needed only for comparing the two documents. The first run has no cached copy and
// succeeds; the second finds one and fails with the error CompareVersionStrings gives for an
// absent version.
TEST_F(RemoteConfigTest, DefaultDocumentWithoutVersionStopsStartUpOnlyBesideACachedCopy) {
  Json unversioned = Json::parse(kDefaultDocument);
  unversioned.erase("_version");
  WriteDefault(unversioned.dump());
  { const auto config = Run(kUnreachableUrl); }
  WriteData("CachedConfigSettings.json", R"({"version": "1.0.0", "propSettings": {}})");
  EXPECT_THROW(zembra::RemoteConfig<TestConfig>{kUnreachableUrl}, engine::ArgumentError);
  // The constructor threw, so there is no attempt to wait for. This runs what may still be queued
  // before the test ends.
  engine::MainThread::RunPending();
}

// The document shipped with the game resolves a record shaped like the game's.
TEST_F(RemoteConfigTest, ShippedDefaultDocumentResolvesWithAnExperiment) {
  // The test depends on this environment variable and fails without it, instead of being skipped.
  const char* source = std::getenv("BRIMPLE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  engine::TextAssets::SetFolder(std::filesystem::path(source) / "assets");
  // Only the local step is run, without a RemoteConfig object, so no address is needed.
  const auto data = zembra::RemoteConfigBase::LoadLocalConfigs(testsupport::GameShapedConfig::Type());
  const auto& record = static_cast<const testsupport::GameShapedConfig&>(*data->config);
  EXPECT_EQ(record.game_name, "Brimple");
  EXPECT_EQ(record.targetFrameRate, 60);
  // The value is drawn from an experiment and differs between runs, so only its sign is checked.
  EXPECT_GT(record.tap_sleep, 0.0f);
  EXPECT_GT(record.session_inactivity_timeout_sec, 0);
  EXPECT_TRUE(data->selectedExperimentValues.contains("tap_sleep_v1"));
  EXPECT_TRUE(data->configSettings.version.has_value());
}

}  // namespace
}  // namespace remoteconfigtest
