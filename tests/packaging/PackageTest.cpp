// The Debian packages as `make package` builds them: a packaging build of
// its own (made once, under this build folder, and brought up to date on
// later runs), then each package read with dpkg-deb, unpacked into a
// temporary root and run from there, and checked by lintian.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>

#include "tests/packaging/PackagingSupport.h"
#include "tests/support/TempDir.h"

namespace packagingtest {
namespace {

std::string Cpack() { return (fs::path(CMAKE_COMMAND).parent_path() / "cpack").string(); }

class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const std::string missing = MissingTool({"dpkg-deb", "dpkg-shlibdeps", "file", "strip"}); !missing.empty()) {
      skipReason_ = new std::string(missing + " is not installed (scripts/install-deps installs dpkg-dev, file and binutils)");
      return;
    }
    // The packaging build: what the packages hold, endpoints left at the
    // packaging build's defaults (off), as `make package` configures it.
    const fs::path folder = kBuild / "package-build";
    // The processors this test may use (CI's two), at most four.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    const int jobs = std::clamp(usable, 1, 4);
    const auto started = std::chrono::steady_clock::now();
    const std::string log = Quote((folder.parent_path() / "package-build.log").string());
    build_ = new CommandResult(
        Shell(std::string(CMAKE_COMMAND) + " -S " + Quote(SourceDir().string()) + " -B " + Quote(folder.string()) +
            " -G Ninja -DBRIMPLE_PACKAGING=ON -DCMAKE_CXX_COMPILER=" + Quote(BRIMPLE_CXX_COMPILER) +
            " -DCMAKE_C_COMPILER=" + Quote(BRIMPLE_C_COMPILER) + " >" + log + " 2>&1 && " + CMAKE_COMMAND + " --build " +
            Quote(folder.string()) + " -j " + std::to_string(jobs) + " >>" + log + " 2>&1 && " + CMAKE_COMMAND +
            " --build " + Quote(folder.string()) + " --target brimple_packages >>" + log + " 2>&1; status=$?; tail -n 60 " +
            log + "; exit $status"));
    std::printf("packaging build and packages: %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    packages_ = new std::map<std::string, fs::path>;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "debs", ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".deb") (*packages_)[name.substr(0, name.find('_'))] = entry.path();
    }
  }
  static void TearDownTestSuite() {
    delete skipReason_;
    delete build_;
    delete packages_;
    skipReason_ = nullptr;
  }
  void SetUp() override {
    if (skipReason_) GTEST_SKIP() << *skipReason_;
    ASSERT_EQ(build_->exitCode, 0) << build_->output;
    ASSERT_EQ(packages_->size(), 4u) << build_->output;
  }

  static const fs::path& Package(const std::string& name) { return packages_->at(name); }
  static std::string Field(const std::string& package, const std::string& field) {
    std::string value = Shell("dpkg-deb -f " + Quote(Package(package).string()) + " " + field).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static std::string* skipReason_;
  static CommandResult* build_;
  static std::map<std::string, fs::path>* packages_;
};

std::string* PackageTest::skipReason_ = nullptr;
CommandResult* PackageTest::build_ = nullptr;
std::map<std::string, fs::path>* PackageTest::packages_ = nullptr;

TEST_F(PackageTest, EachPackageHoldsItsOwnFilesAndNothingElse) {
  struct Contents {
    std::string package;
    std::vector<std::string> has, lacks;
  };
  const Contents table[] = {
      {"brimple",
       {"./usr/games/brimple", "./usr/share/brimple/defaultConfig.json", "./usr/share/brimple/gradients.json",
        "./usr/share/applications/brimple.desktop", "./usr/share/icons/hicolor/256x256/apps/brimple.png",
        "./usr/share/icons/hicolor/48x48/apps/brimple.png", "./usr/share/man/man6/brimple.6.gz",
        "./usr/share/doc/brimple/copyright", "./usr/share/doc/brimple/changelog.gz", "./usr/share/doc/brimple/README.md"},
       {"devserver", "./usr/include/", "zembralib", "./usr/lib/", "./usr/bin/"}},
      {"brimple-devserver",
       {"./usr/bin/brimple-devserver -> ../lib/brimple-devserver/brimple-devserver",
        "./usr/lib/brimple-devserver/brimple-devserver", "./usr/lib/brimple-devserver/assets/defaultConfig.json",
        "./usr/share/man/man1/brimple-devserver.1.gz", "./usr/share/doc/brimple-devserver/copyright",
        "./usr/share/doc/brimple-devserver/changelog.gz"},
       {"./usr/games/", "./usr/share/brimple/", "./usr/include/", "applications"}},
      {"zembralib-dev",
       {"./usr/lib/libzembralib.a", "./usr/include/zembralib/Zembralib.h", "./usr/include/zembralib/ZembralibVersion.h",
        "./usr/include/zembralib/engine/core/Engine.h", "./usr/lib/cmake/Zembralib/ZembralibConfig.cmake",
        "./usr/lib/cmake/Zembralib/ZembralibConfigVersion.cmake", "./usr/lib/cmake/Zembralib/ZembralibTargets.cmake",
        "./usr/lib/pkgconfig/zembralib.pc", "./usr/share/doc/zembralib-dev/copyright",
        "./usr/share/doc/zembralib-dev/examples/hello-zembralib/main.cpp", "./usr/include/zembralib/zembralib.h",
        "./usr/lib/libzembralib.so -> libzembralib.so.0", "./usr/lib/pkgconfig/zembralib-c.pc"},
       {"./usr/bin/", "./usr/include/zembralib/telemetry/SenderState.h", "./usr/include/zembralib/engine/render/",
        "./usr/lib/libzembralib.so.0"}},
      {"libzembralib0",
       {"./usr/lib/libzembralib.so.0 -> libzembralib.so.0.1.0", "./usr/lib/libzembralib.so.0.1.0",
        "./usr/share/doc/libzembralib0/copyright"},
       {"./usr/include/", "./usr/lib/libzembralib.a", "./usr/lib/libzembralib.so "}},
  };
  for (const Contents& c : table) {
    SCOPED_TRACE(c.package);
    const CommandResult listing = Shell("dpkg-deb -c " + Quote(Package(c.package).string()));
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    // Each line: mode owner/group size date time path
    std::string paths;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
      paths += line.substr(line.find("./")) + "\n";
    }
    for (const std::string& path : c.has) EXPECT_NE(paths.find(path), std::string::npos) << path << " in\n" << paths;
    for (const std::string& path : c.lacks) EXPECT_EQ(paths.find(path), std::string::npos) << path << " in\n" << paths;
  }
}

// The versions come from their one place each; the dependencies are what
// dpkg-shlibdeps found in the programs (a player's game pulls in no
// PostgreSQL client), and the SDK's are what its CMake package finds.
TEST_F(PackageTest, ControlFieldsCarryTheVersionsAndComputedDependencies) {
  EXPECT_EQ(Field("brimple", "Version"), BRIMPLE_VERSION_TEXT);
  EXPECT_EQ(Field("brimple-devserver", "Version"), BRIMPLE_VERSION_TEXT);
  EXPECT_EQ(Field("zembralib-dev", "Version"), ZEMBRALIB_VERSION_TEXT);
  EXPECT_EQ(Field("brimple", "Section"), "games");
  const std::string game = Field("brimple", "Depends");
  for (const char* needed : {"libc6", "libsdl2-2.0-0", "libsdl2-ttf-2.0-0", "libopenal1", "libcurl4", "fonts-dejavu-core"})
    EXPECT_NE(game.find(needed), std::string::npos) << needed << " in " << game;
  EXPECT_EQ(game.find("libpq"), std::string::npos) << game;
  const std::string backend = Field("brimple-devserver", "Depends");
  for (const char* needed : {"libc6", "libpq5", "libsqlite3-0"})
    EXPECT_NE(backend.find(needed), std::string::npos) << needed << " in " << backend;
  EXPECT_EQ(backend.find("libsdl2"), std::string::npos) << backend;
  const std::string sdk = Field("zembralib-dev", "Depends");
  for (const char* needed : {"libcurl4-openssl-dev", "nlohmann-json3-dev", "libglm-dev"})
    EXPECT_NE(sdk.find(needed), std::string::npos) << needed << " in " << sdk;
}

// Unpacked anywhere, the game plays from there, with every endpoint off:
// no remote configuration, no country lookup, no telemetry outbox.
TEST_F(PackageTest, UnpackedGameRunsWithItsEndpointsOffAndWritesNothingBesideItself) {
  testsupport::TempDir work;
  const fs::path root = work / "root";
  for (const char* package : {"brimple", "brimple-devserver"}) {
    const CommandResult unpack = Shell("dpkg-deb -x " + Quote(Package(package).string()) + " " + Quote(root.string()) + " 2>&1");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
  }
  const auto before = Snapshot(root);
  const fs::path game = root / "usr/games/brimple";
  const CommandResult version = Shell(Quote(game.string()) + " --version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "brimple " BRIMPLE_VERSION_TEXT "\n");

  fs::create_directories(work / "home");
  // The endpoint variables unset: the package's own defaults decide.
  const CommandResult round =
      Shell(PlayerEnvironment(work / "home", {"BRIMPLE_CONFIG_URL", "BRIMPLE_LOGGING_URL", "BRIMPLE_GEO_URL"}) +
          Quote(game.string()) + " --headless --autoplay --rounds 1 --seed 11 --log-level debug --data-dir " +
          Quote((work / "data").string()) + " 2>" + Quote((work / "stderr").string()));
  const std::string log = ReadFile(work / "stderr");
  ASSERT_EQ(round.exitCode, 0) << log;
  EXPECT_TRUE(std::regex_search(round.output, std::regex(R"(^\{"round":1,"score":\d+,)"))) << round.output;
  EXPECT_NE(log.find("Assets from " + (root / "usr/share/brimple").string()), std::string::npos) << log;
  EXPECT_NE(log.find("Remote config is disabled: no configuration address is set"), std::string::npos) << log;
  EXPECT_NE(log.find("Country lookup is disabled: no endpoint is set"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(work / "data/outbox")) << "telemetry was on";
  EXPECT_TRUE(fs::exists(work / "data/prefs.json"));

  const CommandResult help = Shell(Quote((root / "usr/bin/brimple-devserver").string()) + " --help");
  EXPECT_EQ(help.exitCode, 0) << help.output;
  EXPECT_NE(help.output.find("Usage: brimple-devserver"), std::string::npos) << help.output;
  EXPECT_EQ(Snapshot(root), before) << "a program wrote into its install";
}

TEST_F(PackageTest, LintianFindsNoErrors) {
  if (const std::string missing = MissingTool({"lintian"}); !missing.empty()) {
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps installs it)";
  }
  std::string files;
  for (const auto& [name, path] : *packages_) files += " " + Quote(path.string());
  const CommandResult check = Shell("lintian --tag-display-limit 0" + files + " 2>&1");
  std::string errors;
  std::istringstream lines(check.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("E: ", 0) == 0) errors += line + "\n";
  }
  EXPECT_EQ(errors, "") << check.output;
  std::printf("lintian:\n%s", check.output.c_str());
}

// The development build's endpoints name the backend on this machine: no
// package may carry them.
TEST(PackageGuard, ADevelopmentBuildMakesNoPackage) {
  if (std::string(BRIMPLE_BUILD_ENDPOINTS).find("127.0.0.1") == std::string::npos) {
    GTEST_SKIP() << "this build's endpoints are not the development backend's: " << BRIMPLE_BUILD_ENDPOINTS;
  }
  testsupport::TempDir out;
  const CommandResult refused =
      Shell(Quote(Cpack()) + " --config " + Quote((kBuild / "CPackConfig.cmake").string()) +
          " -D BRIMPLE_PACKAGE_SET=game -B " + Quote(out.path().string()) + " 2>&1");
  EXPECT_NE(refused.exitCode, 0) << refused.output;
  EXPECT_NE(OneLine(refused.output).find("is a backend on the player's own machine"), std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(out / "brimple_" BRIMPLE_VERSION_TEXT "_amd64.deb"));
}

}  // namespace
}  // namespace packagingtest
