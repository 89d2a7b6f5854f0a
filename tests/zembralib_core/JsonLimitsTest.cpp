// The bounded reader of outside JSON: nesting and size limits, and the one
// error line that names what was refused.
#include "zembralib/core/JsonLimits.h"

#include <gtest/gtest.h>

#include <string>

#include "zembralib/engine/core/Errors.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using zembra::JsonLimits;

std::string Nested(std::size_t levels, const std::string& open, const std::string& close, const char* inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

std::string RefusalOf(const std::string& text, JsonLimits limits = {}) {
  try {
    zembra::ReadBoundedJson(text, "The test answer", limits);
  } catch (const engine::InvalidDataError& e) {
    return e.what();
  }
  return "";
}

TEST(JsonLimits, NestingUpToTheLimitIsReadAndOneLevelMoreIsRefused) {
  struct Case {
    std::string open, close;
  } kinds[] = {{"[", "]"}, {"{\"a\":", "}"}, {"{\"value\":[", "]}"}};
  for (const Case& kind : kinds) {
    SCOPED_TRACE(kind.open);
    const std::size_t perStep = kind.open.size() > 6 ? 2 : 1;  // the last kind opens two levels a step
    const std::size_t steps = JsonLimits::kDefaultMaxDepth / perStep;
    EXPECT_NO_THROW(zembra::ReadBoundedJson(Nested(steps, kind.open, kind.close), "x"));
    EXPECT_EQ(RefusalOf(Nested(steps + 1, kind.open, kind.close)),
              "The test answer nests deeper than 64 levels of arrays and objects");
    // What overflowed the stack when copied: refused the same way, at once.
    EXPECT_NE(RefusalOf(Nested(100000, kind.open, kind.close)), "");
  }
  // Brackets inside text are not nesting.
  EXPECT_NO_THROW(zembra::ReadBoundedJson("[\"" + std::string(1000, '[') + "\"]", "x"));
  // A deeper limit may be chosen by the caller.
  EXPECT_NO_THROW(zembra::ReadBoundedJson(Nested(100, "[", "]"), "x", {JsonLimits::kDocumentMaxBytes, 100}));
}

TEST(JsonLimits, SizeCapAndWhatIsNotJson) {
  const std::string atCap = "\"" + std::string(64 * 1024 - 2, 'x') + "\"";
  EXPECT_NO_THROW(zembra::ReadBoundedJson(atCap, "x", {64 * 1024}));
  EXPECT_EQ(RefusalOf(atCap + " ", {64 * 1024}), "The test answer is 65537 bytes, more than the 65536 it may have");
  EXPECT_EQ(JsonLimits{}.maxBytes, 1024u * 1024u);
  // Text that is not JSON is nlohmann's own error, as before.
  EXPECT_THROW(zembra::ReadBoundedJson("{\"a\": ", "x"), nlohmann::json::parse_error);
  // Member order is kept and the last duplicate wins in the first one's place.
  EXPECT_EQ(zembra::ReadBoundedJson(R"({"b":1,"a":2,"b":3})", "x").dump(), R"({"b":3,"a":2})");
}

// nlohmann's parser alone takes a NUL byte for the end of the text.
TEST(JsonLimits, NothingButWhitespaceMayFollowTheValue) {
  using namespace std::string_literals;
  const std::string refused[] = {
      "{\"_version\":\"9.9.9\",\"a\":1}\0garbage"s,
      "123\0"s,  // JSONTestSuite's n_multidigit_number_then_00.json
      "[1]\0"s,
      "\"x\" \n\0\"y\""s,
      "{\"a\":1}\0"s,
      "{\"a\":1} x"s,
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_THROW(zembra::ReadBoundedJson(text, "x"), nlohmann::json::parse_error);
    EXPECT_THROW(zembra::ParseOrderedJson(text), nlohmann::json::parse_error);
  }
  EXPECT_EQ(zembra::ReadBoundedJson("{\"a\":1} \t\r\n", "x").dump(), R"({"a":1})");
}

TEST(JsonLimits, FilesAreMeasuredBeforeTheyAreRead) {
  testsupport::TempDir dir;
  EXPECT_EQ(zembra::ReadBoundedTextFile(dir / "absent.json", "x"), std::nullopt);
  dir.Write("small.json", "{\"a\":1}");
  EXPECT_EQ(zembra::ReadBoundedTextFile(dir / "small.json", "x"), "{\"a\":1}");
  dir.Write("big.json", std::string(2000, ' '));
  try {
    zembra::ReadBoundedTextFile(dir / "big.json", "The big file", 1000);
    ADD_FAILURE() << "a file over its cap was read";
  } catch (const engine::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "The big file is 2000 bytes, more than the 1000 it may have");
  }
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_THROW(zembra::ReadBoundedTextFile(dir / "folder.json", "x"), engine::Error);
}

}  // namespace
