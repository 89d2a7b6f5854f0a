// The umbrella header stays light, and what it offers works without
// zembralib/Json.h: this file includes it alone. Taking the whole JSON
// library or <regex> back into a public header stops the build here.
#include "zembralib/Zembralib.h"

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "zembralib/Zembralib.h takes in nlohmann/json.hpp; it names the JSON types only (json_fwd.hpp)"
#endif
#ifdef _GLIBCXX_REGEX
#error "zembralib/Zembralib.h takes in <regex>"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct LightConfig : zembra::ConfigRecord<LightConfig, zembra::ConfigBase> {
  static constexpr const char* kTypeName = "LightConfig";
  std::string greeting;
  std::int32_t rounds = 0;
  static const zembra::ConfigFieldList& StaticFields() {
    static const auto fields = zembra::ExtendFields(ConfigBase::StaticFields(), {
        zembra::ConfigFieldOf("greeting", &LightConfig::greeting),
        zembra::OptionalConfigFieldOf("rounds", &LightConfig::rounds, std::int32_t{3}),
    });
    return fields;
  }
};

TEST(UmbrellaHeader, AGameDefinesAndFillsItsRecordWithoutTheJsonLibrary) {
  LightConfig record;
  const zembra::ConfigField* greeting = record.FindField("greeting");
  const zembra::ConfigField* rounds = record.FindField("rounds");
  ASSERT_NE(greeting, nullptr);
  ASSERT_NE(rounds, nullptr);
  greeting->set(record, zembra::ConfigValue(std::string("hello")));
  rounds->set(record, zembra::ConfigValue(std::int32_t{7}));
  EXPECT_EQ(record.greeting, "hello");
  EXPECT_EQ(record.rounds, 7);
  ASSERT_TRUE(rounds->fallback.has_value());
  EXPECT_EQ(std::get<std::int32_t>(*rounds->fallback), 3);
  // The wrong alternative is refused by name, as with the whole library.
  EXPECT_THROW(rounds->set(record, zembra::ConfigValue(std::string("7"))), zembra::engine::ArgumentError);
  EXPECT_EQ(record.Clone()->DynamicType().name, "LightConfig");
}

}  // namespace
