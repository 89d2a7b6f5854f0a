/*
 * Checks the identity that Application reports for the running program and the identifier that
 * Device keeps in a device_id file under the persistent data path. Both are reached through static
 * calls, so what one test sets is still there for the next: the identity test puts the default
 * back, and the device tests choose a folder of their own before asking for an identifier.
 * Changing the data path stands in for a restart, since the identifier is then looked up again in
 * the new folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/EngineAlias.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  // Stays empty when the file is missing or can't be opened, so a comparison with an identifier
  // fails instead of throwing.
  std::string line;
  std::getline(in, line);
  return line;
}

bool IsV4Uuid(const std::string& s) {
  // Two positions are fixed by the format: the third group starts with the version, 4, and the
  // fourth with a variant digit, 8 to b. Upper-case digits don't match.
  static const std::regex kV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, kV4);
}

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() {
    root_ = fs::temp_directory_path() / ("brimple-device-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // The folder name can come up again in a later run, and a device_id left there would be read
    // back instead of made anew.
    fs::remove_all(root_);
  }
  ~DeviceTest() override {
    // The overload with an error code keeps a failed removal from throwing out of a destructor,
    // which would end the whole test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

}  // namespace

// Who the program is: this tree's programs say nothing and are Brimple; a
// game that gives a name gets its folder and prefix from it unless it gives
// them too.
TEST(Application, IdentityGivenOrTakenFromTheBuild) {
  struct Case {
    engine::ApplicationIdentity given;
    std::string name, version, prefix, folder;
  };
  // version() in the first and last rows is evaluated here, before the loop sets any identity.
  // Once a name is given, an empty version stays empty, as for My Game 2; with no name, a given
  // prefix is kept while name, version and folder are the defaults.
  const Case cases[] = {
      {{}, "Brimple", engine::Application::version(), "BRIMPLE_", "brimple"},
      {{"My Game 2", "", ""}, "My Game 2", "", "MY_GAME_2_", "my-game-2"},
      {{"Hello Zembralib", "1.2.3", "HZ_"}, "Hello Zembralib", "1.2.3", "HZ_", "hello-zembralib"},
      {{"", "", "ODD_"}, "Brimple", engine::Application::version(), "ODD_", "brimple"},
  };
  for (const Case& c : cases) {
    engine::Application::SetIdentity(c.given);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::Application::productName(), c.name);
    EXPECT_EQ(engine::Application::version(), c.version);
    EXPECT_EQ(engine::Application::identity().envPrefix, c.prefix);
    EXPECT_EQ(engine::Application::FolderName(), c.folder);
    EXPECT_EQ(engine::Application::EnvironmentName("DATA_DIR"), c.prefix + "DATA_DIR");
  }
  // The probe below needs the default BRIMPLE_ prefix, and Facts expects the default name.
  engine::Application::SetIdentity({});
  setenv("BRIMPLE_IDENTITY_PROBE", "seen", 1);
  ASSERT_NE(engine::Application::EnvironmentValue("IDENTITY_PROBE"), nullptr);
  EXPECT_STREQ(engine::Application::EnvironmentValue("IDENTITY_PROBE"), "seen");
  unsetenv("BRIMPLE_IDENTITY_PROBE");
  EXPECT_EQ(engine::Application::EnvironmentValue("IDENTITY_PROBE"), nullptr);
}

TEST(Application, Facts) {
  EXPECT_EQ(engine::Application::productName(), "Brimple");
  EXPECT_FALSE(engine::Application::isMobilePlatform());
  EXPECT_FALSE(engine::Application::isEditor());
  EXPECT_FALSE(engine::Application::version().empty());
  {
    // The inner block ends the engine's life before the last check, which needs there to be none.
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    EXPECT_TRUE(engine::Application::isHeadless());
    EXPECT_EQ(engine::Application::platform(), "Headless");
    EXPECT_EQ(engine::Application::targetFrameRate(), -1);
    engine::Application::SetTargetFrameRate(45);
    EXPECT_EQ(engine.targetFrameRate, 45);
  }
  EXPECT_FALSE(engine::Application::isHeadless()) << "no engine, no headless platform";
}

TEST_F(DeviceTest, IdentifierIsMadeOnceAndKept) {
  const fs::path first = root_ / "first", second = root_ / "second";
  engine::Application::SetPersistentDataPath(first);
  EXPECT_TRUE(fs::is_directory(first));
  const std::string id = engine::Device::deviceUniqueIdentifier();
  EXPECT_TRUE(IsV4Uuid(id)) << id;
  EXPECT_EQ(ReadFirstLine(first / "device_id"), id);
  EXPECT_EQ(engine::Device::deviceUniqueIdentifier(), id);

  engine::Application::SetPersistentDataPath(second);
  const std::string other = engine::Device::deviceUniqueIdentifier();
  EXPECT_NE(other, id);
  // Back to the first folder: read again from its file.
  engine::Application::SetPersistentDataPath(first);
  EXPECT_EQ(engine::Device::deviceUniqueIdentifier(), id);
  EXPECT_FALSE(fs::exists(first / "device_id.tmp"));
}

TEST_F(DeviceTest, MalformedFileIsReplaced) {
  // The last one has 36 characters, as many as a UUID, but no hyphens, so checking the length
  // alone would let it through.
  for (const char* content : {"not-a-uuid\n", "", "0123456789abcdef0123456789abcdef0123\n"}) {
    SCOPED_TRACE(content);
    // A folder per content, so no case finds the identifier an earlier one wrote.
    const fs::path dir = root_ / std::to_string(std::hash<std::string>{}(content));
    fs::create_directories(dir);
    std::ofstream(dir / "device_id") << content;
    engine::Application::SetPersistentDataPath(dir);
    const std::string id = engine::Device::deviceUniqueIdentifier();
    EXPECT_TRUE(IsV4Uuid(id)) << id;
    EXPECT_EQ(ReadFirstLine(dir / "device_id"), id);
  }
  EXPECT_NE(engine::Device::NewUuid(), engine::Device::NewUuid());
  EXPECT_EQ(engine::Device::deviceType(), "Desktop");
}

// A device_id that is a folder: set aside once, a new identifier is kept,
// and the next start reads it back without a warning or a leftover.
TEST_F(DeviceTest, FolderInPlaceOfTheFileIsSetAsideOnce) {
  const fs::path dir = root_ / "data", other = root_ / "other";
  fs::create_directories(dir / "device_id");
  std::ofstream(dir / "device_id" / "keep") << "x";
  engine::Application::SetPersistentDataPath(dir);
  const std::string id = engine::Device::deviceUniqueIdentifier();
  EXPECT_TRUE(IsV4Uuid(id)) << id;
  EXPECT_EQ(ReadFirstLine(dir / "device_id"), id);
  EXPECT_TRUE(fs::exists(dir / "device_id.corrupt" / "keep"));

  engine::Application::SetPersistentDataPath(other);
  engine::Device::deviceUniqueIdentifier();
  engine::Application::SetPersistentDataPath(dir);  // as a new start: read from the file
  EXPECT_EQ(engine::Device::deviceUniqueIdentifier(), id);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order. Comparing the whole list also rules out a second
  // set-aside folder.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"device_id", "device_id.corrupt"}));
  EXPECT_EQ(engine::Device::deviceType(), "Desktop");
  EXPECT_FALSE(engine::Device::operatingSystem().empty());
}
