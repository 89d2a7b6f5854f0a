/*
 * Checks that objects saved by name as JSON files come back whole, and that a failed or competing
 * save never damages what is on disk. The fixture points the application's data path at a
 * temporary folder, which every save and load in these tests then uses. The first tests fix the
 * file names, the layout and the handling of missing or broken files. The later ones save
 * repeatedly under one name, make saves fail or overlap, and then look at the file's content and
 * at the folder listing.
 */
#include "zembralib/core/StorageUtils.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zembralib/engine/core/Application.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using zembra::StorageUtils;

// Stored as its number, so Cached appears in the file as 1; renumbering the values would change
// what existing files mean.
enum class Origin { Remote = 0, Cached = 1, Default = 2 };

// The value is kept as raw JSON, so one map can hold alternatives of different JSON types.
struct Alternative {
  nlohmann::ordered_json value;
  float weight = 0;
  static constexpr auto Members() {
    return std::make_tuple(zembra::MemberOf("value", &Alternative::value), zembra::MemberOf("weight", &Alternative::weight));
  }
};

// Two members start with values that a zeroed object would not have, Origin::Default (2) and the
// text in untouched. That lets a test tell a member left alone by the loader from one that was
// reset.
struct Stored {
  std::optional<std::string> version;
  Origin origin = Origin::Default;
  std::map<std::string, Alternative> byName;
  std::vector<int> numbers;
  std::string untouched = "from constructor";
  static constexpr auto Members() {
    return std::make_tuple(zembra::MemberOf("version", &Stored::version), zembra::MemberOf("origin", &Stored::origin),
                           zembra::MemberOf("byName", &Stored::byName), zembra::MemberOf("numbers", &Stored::numbers),
                           zembra::MemberOf("untouched", &Stored::untouched));
  }
};

class StorageUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the next line overwrites it, as TearDown needs the earlier path.
    previous_ = engine::Application::persistentDataPath();
    engine::Application::SetPersistentDataPath(dir_.path());
  }
  void TearDown() override {
    if (!previous_.empty()) engine::Application::SetPersistentDataPath(previous_);
  }

  // Only the object files themselves: no temporary left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make the lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // GoogleTest builds a new fixture object for each test, so every test starts with its own folder
  // and Files() lists only what that test wrote.
  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(StorageUtilsTest, FileNamesReplaceForbiddenCharacters) {
  const std::string folder = dir_.path().string();
  EXPECT_EQ(StorageUtils::GetFilename("a/b"), folder + "/a_b.json");
  // Replacement is one for one: two slashes give two underscores and are not merged.
  EXPECT_EQ(StorageUtils::GetFilename("a//b"), folder + "/a__b.json");
  // The explicit length keeps the NUL in the name; built from the bare literal, the string would
  // end after "x".
  EXPECT_EQ(StorageUtils::GetFilename(std::string("x\0y", 3)), folder + "/x_y.json");
  EXPECT_EQ(StorageUtils::GetFilename("CachedConfigSettings"), folder + "/CachedConfigSettings.json");
  EXPECT_EQ(StorageUtils::GetFilename("../up"), folder + "/.._up.json");  // stays inside the folder
}

TEST_F(StorageUtilsTest, LayoutIsCompactInDeclarationOrderAndReadsBack) {
  Stored stored;
  stored.origin = Origin::Cached;
  stored.byName["tap_sleep"] = {nlohmann::ordered_json(0.25), 0.1f};
  stored.numbers = {3, 1};
  StorageUtils::SaveObjectSync(stored, "Thing");
  // The whole text is compared, so added spaces, another member order or a dropped null would
  // fail. The float 0.1f must be written as 0.1, not with the extra digits it gains when widened
  // to double.
  EXPECT_EQ(dir_.Read("Thing.json"),
            R"({"version":null,"origin":1,"byName":{"tap_sleep":{"value":0.25,"weight":0.1}},"numbers":[3,1],)"
            R"("untouched":"from constructor"})");

  // Absent members keep what construction gave them; unknown ones are ignored.
  dir_.Write("Partial.json", "\xEF\xBB\xBF{\"version\":\"1.2\",\"extra\":[1,2],\"numbers\":[9]}");
  // The file written above begins with the three bytes of a UTF-8 byte order mark, which the
  // loader has to accept.
  const auto partial = StorageUtils::LoadObjectSync<Stored>("Partial");
  EXPECT_EQ(partial.version, "1.2");
  EXPECT_EQ(partial.numbers, std::vector<int>{9});
  EXPECT_EQ(partial.untouched, "from constructor");
  EXPECT_EQ(partial.origin, Origin::Default);

  const auto back = StorageUtils::LoadObjectSync<Stored>("Thing");
  EXPECT_EQ(back.origin, Origin::Cached);
  EXPECT_FLOAT_EQ(back.byName.at("tap_sleep").weight, 0.1f);
  EXPECT_EQ(back.byName.at("tap_sleep").value, nlohmann::ordered_json(0.25));
}

TEST_F(StorageUtilsTest, MissingFileGivesTheDefaultItselfAndCreatesNothing) {
  auto fallback = std::make_shared<Stored>();
  // This compares pointers, so handing back an equal copy of the fallback would fail.
  EXPECT_EQ(StorageUtils::LoadObjectSync("Nothing", fallback), fallback);
  EXPECT_EQ(StorageUtils::LoadObject("Nothing", fallback).Get(), fallback);
  // With no fallback given, the result is the type's own default, which for a shared_ptr is null.
  EXPECT_EQ(StorageUtils::LoadObjectSync<std::shared_ptr<Stored>>("Nothing"), nullptr);
  EXPECT_TRUE(Files().empty());
}

TEST_F(StorageUtilsTest, UnreadableContentThrowsInsteadOfFallingBack) {
  dir_.Write("Bad.json", "{not json");
  // A fallback is passed on purpose: it stands in for a missing file only, never for one that
  // cannot be parsed.
  EXPECT_THROW(StorageUtils::LoadObjectSync<Stored>("Bad", Stored{}), nlohmann::json::parse_error);
  // In the asynchronous form the parse error comes out of Get().
  EXPECT_THROW(StorageUtils::LoadObject<Stored>("Bad").Get(), nlohmann::json::parse_error);
  dir_.Write("Wrong.json", R"({"numbers":"not a list"})");
  // This text is valid JSON, but a string cannot become the vector of numbers, so the error is a
  // type error and not a parse error.
  EXPECT_THROW(StorageUtils::LoadObjectSync<Stored>("Wrong"), nlohmann::json::type_error);
}

TEST_F(StorageUtilsTest, AsyncFormsRoundTrip) {
  std::map<std::string, int> values = {{"b", 2}, {"a", 1}};
  StorageUtils::SaveObject(values, "Map").Get();
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((StorageUtils::LoadObject<std::map<std::string, int>>("Map").Get()), values);
}

TEST_F(StorageUtilsTest, ShorterSaveLeavesNoTrailingBytes) {
  // Makes the first file far longer than the three bytes of the second. Overwriting in place
  // without truncating would leave its tail after "[1]".
  StorageUtils::SaveObjectSync(std::vector<std::string>(20, "long long long"), "Obj");
  StorageUtils::SaveObjectSync(std::vector<int>{1}, "Obj");
  EXPECT_EQ(dir_.Read("Obj.json"), "[1]");
  StorageUtils::SaveObject(std::vector<std::string>(20, "long long long"), "Obj").Get();
  StorageUtils::SaveObject(std::vector<int>{2}, "Obj").Get();
  EXPECT_EQ(dir_.Read("Obj.json"), "[2]");
  EXPECT_EQ(Files(), std::vector<std::string>{"Obj.json"});
}

TEST_F(StorageUtilsTest, FailedSerialisationLeavesTheEarlierFile) {
  StorageUtils::SaveObjectSync(std::vector<std::string>{"good"}, "Obj");
  // The byte 0xFF never occurs in UTF-8, so nlohmann refuses to write the string out. The earlier
  // file must survive that, in both the direct and the asynchronous form.
  const std::vector<std::string> invalidUtf8 = {"bad \xFF byte"};
  EXPECT_THROW(StorageUtils::SaveObjectSync(invalidUtf8, "Obj"), nlohmann::json::type_error);
  EXPECT_THROW(StorageUtils::SaveObject(invalidUtf8, "Obj").Get(), nlohmann::json::type_error);
  EXPECT_EQ(dir_.Read("Obj.json"), R"(["good"])");
}

// A full disk, made real with a file-size limit: the write fails part-way,
// the old file is whole and no temporary is left behind.
TEST_F(StorageUtilsTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  StorageUtils::SaveObjectSync(std::vector<int>{1, 2, 3}, "Obj");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error code instead, so this has to come before the limit is lowered.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without special rights. The
  // list saved below needs 651 bytes (50 strings of 12 with quotes, 49 commas, 2 brackets), well
  // past 64.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(StorageUtils::SaveObjectSync(std::vector<std::string>(50, "0123456789"), "Obj"), engine::Error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Restored after the limit has been lifted, so no write can meet the small limit with the
  // default action in force.
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(dir_.Read("Obj.json"), "[1,2,3]");
  EXPECT_EQ(Files(), std::vector<std::string>{"Obj.json"});
}

TEST_F(StorageUtilsTest, ConcurrentSavesOfOneNameLeaveOneWholeObject) {
  std::vector<engine::Task<>> saves;
  // Each list carries its own check: it repeats i exactly i * 50 + 1 times, so i = 3 gives 151
  // threes. The added one keeps the list for 0 from being empty.
  for (int i = 0; i < 16; ++i) saves.push_back(StorageUtils::SaveObject(std::vector<int>(static_cast<std::size_t>(i * 50 + 1), i), "Obj"));
  // All saves must finish before the file is read; Get() also brings out the failure of any of
  // them.
  for (auto& save : saves) save.Get();
  const auto back = StorageUtils::LoadObjectSync<std::vector<int>>("Obj");
  ASSERT_FALSE(back.empty());
  // Any of the saves may come last, so only the match between first element and length is checked.
  EXPECT_EQ(back.size(), static_cast<std::size_t>(back[0] * 50 + 1));
  EXPECT_EQ(Files(), std::vector<std::string>{"Obj.json"});
}

}  // namespace
