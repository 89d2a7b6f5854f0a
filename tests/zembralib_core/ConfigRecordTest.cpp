/*
 * Checks the field table that describes a configuration record, and the operations built on it.
 * The table gives each field's name, type and moment of application, and its get and set entries
 * reach the member of a given record, so code can fill or print a record that it knows only as a
 * ConfigBase. Creating, cloning and copying go by the record's dynamic type, and a mismatch of
 * type is refused with an ArgumentError.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "game/Config.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/Json.h"

namespace {

using zembra::ConfigFieldType;
using zembra::ConfigValue;

TEST(ConfigRecord, ListsInheritedThenOwnFieldsWithTheirTypes) {
  using zembra::ConfigApplied;
  // Applied at start-up: what is read once when the game starts (the
  // attribution key when its component starts; the frame rate and the first
  // intro's timing when the game scene starts), so a new value is in effect
  // from the next run only.
  const struct {
    std::string name;
    ConfigFieldType type;
    ConfigApplied applied;
  } expected[] = {
      {"trelvo_dev_key", ConfigFieldType::String, ConfigApplied::AtStartup},
      {"ios_app_id", ConfigFieldType::String, ConfigApplied::Live},
      {"session_inactivity_timeout_sec", ConfigFieldType::Int, ConfigApplied::Live},
      {"game_name", ConfigFieldType::String, ConfigApplied::Live},
      {"android_store_link", ConfigFieldType::String, ConfigApplied::Live},
      {"apple_store_link", ConfigFieldType::String, ConfigApplied::Live},
      {"targetFrameRate", ConfigFieldType::Long, ConfigApplied::AtStartup},
      {"anim_load_delay", ConfigFieldType::Double, ConfigApplied::AtStartup},
      {"anim_load_title_duration", ConfigFieldType::Double, ConfigApplied::AtStartup},
      {"tap_sleep", ConfigFieldType::Float, ConfigApplied::Live},
  };
  const auto& fields = zembra::ConfigTypeOf<Config>().fields();
  // Fatal, because the loop indexes `expected` by the size of the other list.
  ASSERT_EQ(fields.size(), std::size(expected));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].type, expected[i].type) << fields[i].name;
    EXPECT_EQ(fields[i].applied, expected[i].applied) << fields[i].name;
  }
  // The base class alone lists 2 fields, against the 10 that Config shows above.
  EXPECT_EQ(zembra::ConfigBase::StaticFields().size(), 2u);
  // Comparing addresses shows that a record refers to the one table of its type and does not build
  // its own.
  EXPECT_EQ(&Config().Fields(), &fields);
}

TEST(ConfigRecord, CreatedByTypeWithNothingSetAndFilledThroughTheTable) {
  const auto& type = zembra::ConfigTypeOf<Config>();
  EXPECT_EQ(type.name, "Config");
  const auto record = type.create();
  ASSERT_NE(dynamic_cast<Config*>(record.get()), nullptr);
  // The keys come out in table order. The inactivity timeout of 1800 is the only default here that
  // is neither empty nor zero; Double and Float fields print as 0.0, the Long as 0.
  EXPECT_EQ(record->ToJson().dump(),
            R"({"trelvo_dev_key":"","ios_app_id":"","session_inactivity_timeout_sec":1800,"game_name":"",)"
            R"("android_store_link":"","apple_store_link":"","targetFrameRate":0,"anim_load_delay":0.0,)"
            R"("anim_load_title_duration":0.0,"tap_sleep":0.0})");

  // Each value is built with the exact type of its field: int64 for Long, a float literal for
  // Float, int32 for Int.
  record->FindField("targetFrameRate")->set(*record, ConfigValue(std::int64_t{30}));
  record->FindField("tap_sleep")->set(*record, ConfigValue(0.1f));
  record->FindField("session_inactivity_timeout_sec")->set(*record, ConfigValue(std::int32_t{1800}));
  record->FindField("game_name")->set(*record, ConfigValue(std::string("Brimple")));
  // The static_cast relies on the dynamic_cast checked above.
  const auto& config = static_cast<const Config&>(*record);
  EXPECT_EQ(config.targetFrameRate, 30);
  EXPECT_FLOAT_EQ(config.tap_sleep, 0.1f);
  EXPECT_EQ(config.session_inactivity_timeout_sec, 1800);
  EXPECT_EQ(config.game_name, "Brimple");
  // A float reads back as a general value in its shortest form.
  EXPECT_EQ(record->FindField("tap_sleep")->get(*record).dump(), "0.1");
  // An unknown name gives a null pointer, so a caller has to test the result before using set or
  // get.
  EXPECT_EQ(record->FindField("nope"), nullptr);
}

TEST(ConfigRecord, ASetterRefusesAValueOfAnotherType) {
  Config config;
  const auto* field = config.FindField("tap_sleep");
  try {
    // The value 0.25 fits a float exactly and is still refused: the type decides, not whether the
    // number would survive.
    field->set(config, ConfigValue(0.25));  // a double for a float field
    FAIL();
  } catch (const engine::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Config field 'tap_sleep' takes a value of type Float");
  }
  // A refused set leaves the field as it was.
  EXPECT_EQ(config.tap_sleep, 0.0f);
}

// Clone makes a new record of the same dynamic type, while CopyFrom overwrites an existing one, so
// references to the live record see the new values.
TEST(ConfigRecord, WholeRecordsCopyAndCloneByDynamicType) {
  Config filled;
  filled.game_name = "Brimple";
  filled.trelvo_dev_key = "key";
  filled.anim_load_delay = 1.5;
  const auto clone = filled.Clone();
  EXPECT_EQ(clone->ToJson(), filled.ToJson());
  EXPECT_NE(dynamic_cast<Config*>(clone.get()), nullptr);

  Config live;
  zembra::ConfigBase& asBase = live;
  const Config* before = &live;
  asBase.CopyFrom(filled);
  EXPECT_EQ(&live, before);
  EXPECT_EQ(live.ToJson(), filled.ToJson());

  zembra::ConfigBase plain;
  // Copying is refused in both directions between a plain base record and a Config, so a record is
  // not filled in part.
  EXPECT_THROW(asBase.CopyFrom(plain), engine::ArgumentError);
  EXPECT_THROW(plain.CopyFrom(filled), engine::ArgumentError);
}

}  // namespace
