/*
 * Checks how the data folder is chosen, created and tidied, and that text assets load only from
 * inside their own folder. The choice depends on the environment, so the tests set variables
 * through a scoped guard, and a nested scope can override a value and give the outer one back. The
 * application identity and the folders are set through static calls, so the test that changes the
 * identity ends by setting the default one again.
 */
#include "zembralib/engine/storage/DataFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    // An unset variable and an empty one stay distinct: old_ has no value only if the variable was
    // absent, so one that held "" gets "" back.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolder, CommandLineThenEnvironmentThenXdgThenHome) {
  EnvVar data("BRIMPLE_DATA_DIR", "/tmp/from-env");
  EnvVar xdg("XDG_DATA_HOME", "/tmp/xdg");
  EnvVar home("HOME", "/home/player");
  // The argument wins although all three variables are set.
  EXPECT_EQ(engine::DataFolder::Resolve(std::filesystem::path("/tmp/cli")), "/tmp/cli");
  EXPECT_EQ(engine::DataFolder::Resolve(), "/tmp/from-env");
  {
    // An empty value counts as not set, so the search falls through to XDG_DATA_HOME. There the
    // application's folder name is appended, while BRIMPLE_DATA_DIR is used as it stands.
    EnvVar noData("BRIMPLE_DATA_DIR", "");
    EXPECT_EQ(engine::DataFolder::Resolve(), "/tmp/xdg/brimple");
    EnvVar noXdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(engine::DataFolder::Resolve(), "/home/player/.local/share/brimple");
  }
}

// A second game on the machine keeps its own folder and reads its own
// variable: Brimple's are never touched.
TEST(DataFolder, FollowsTheApplicationsIdentity) {
  EnvVar brimple("BRIMPLE_DATA_DIR", "/tmp/brimple-from-env");
  EnvVar hello("HELLO_ZEMBRALIB_DATA_DIR", nullptr);
  EnvVar xdg("XDG_DATA_HOME", "/tmp/xdg");
  // The third field is the prefix of the variable's name: HELLO_ZEMBRALIB_ plus DATA_DIR. The
  // folder name comes from the first, "Hello Zembralib" giving "hello-zembralib".
  engine::Application::SetIdentity({"Hello Zembralib", "1.0.0", "HELLO_ZEMBRALIB_"});
  EXPECT_EQ(engine::DataFolder::Resolve(), "/tmp/xdg/hello-zembralib");
  {
    EnvVar own("HELLO_ZEMBRALIB_DATA_DIR", "/tmp/hello-from-env");
    EXPECT_EQ(engine::DataFolder::Resolve(), "/tmp/hello-from-env");
  }
  engine::Application::SetIdentity({});
  EXPECT_EQ(engine::DataFolder::Resolve(), "/tmp/brimple-from-env");
}

TEST(DataFolder, SetupCreatesTheFolderOrSaysWhyNot) {
  testsupport::TempDir dir;
  // Neither level exists yet, so Setup has to create both.
  const auto made = engine::DataFolder::Setup(dir / "nested" / "brimple");
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_EQ(engine::Application::persistentDataPath(), made);

  // A regular file as the parent makes creating the folder fail whatever rights the test runs
  // with.
  dir.Write("a-file", "x");
  try {
    engine::DataFolder::Setup(dir / "a-file" / "sub");
    FAIL() << "expected an error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("a-file"), std::string::npos);
  }
}

// A kill during a write leaves "<name>.tmp<pid>.<n>" behind; the next start
// removes those of writers that are gone, and nothing else.
TEST(DataFolder, StartUpRemovesStaleTemporariesOnly) {
  testsupport::TempDir dir;
  const std::string live = std::to_string(::getppid());  // a process that surely runs
  const std::string gone = "999999999";                  // above any pid the kernel hands out
  // Near misses: after ".tmp" the names have nothing, letters behind the digits, or no pid before
  // the counter.
  const char* kept[] = {"prefs.json", "notes.tmp", "x.tmp12abc", "y.tmp.3", "device_id"};
  const std::string keptToo[] = {"prefs.json.tmp" + live + ".0", "device_id.tmp" + live};
  const std::string stale[] = {"prefs.json.tmp" + gone + ".3", "CachedConfigSettings.json.tmp" + gone + ".12",
                               "device_id.tmp" + gone};
  for (const char* name : kept) dir.Write(name, "x");
  for (const auto& name : keptToo) dir.Write(name, "x");
  for (const auto& name : stale) dir.Write(name, "x");
  std::filesystem::create_directories(dir / ("folder.tmp" + gone));

  engine::DataFolder::Setup(dir.path());
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : keptToo) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(dir / ("folder.tmp" + gone))) << "only files are removed";
}

TEST(TextAssets, LoadsFromTheFolderAndRefusesPathsThatLeaveIt) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "assets");
  dir.Write("assets/defaultConfig.json", "{\"_version\":\"1\"}");
  dir.Write("secret.txt", "no");
  engine::TextAssets::SetFolder(dir / "assets");
  EXPECT_EQ(engine::TextAssets::Load("defaultConfig.json"), "{\"_version\":\"1\"}");
  EXPECT_EQ(engine::TextAssets::Load("missing.json"), std::nullopt);
  // The file exists, so nullopt here means the path was refused, not that nothing was found.
  EXPECT_EQ(engine::TextAssets::Load("../secret.txt"), std::nullopt);
  // Joining an absolute path with operator/ drops the folder on the left, so a plain join would
  // open this file.
  EXPECT_EQ(engine::TextAssets::Load((dir / "secret.txt").string()), std::nullopt);
  EXPECT_EQ(engine::TextAssets::Load(""), std::nullopt);
}

}  // namespace
