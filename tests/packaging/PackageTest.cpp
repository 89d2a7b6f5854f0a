// The Debian packages as `make package` makes them, here from this build's
// own objects (the packaged game is a second link of the development game's),
// then each package read with dpkg-deb, unpacked into a temporary root and
// run from there, and checked by lintian.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>

#include <httplib.h>

#include "tests/devserver/ChildProcess.h"
#include "tests/packaging/PackagingSupport.h"
#include "tests/support/TempDir.h"

namespace packagingtest {
namespace {

// Configures, builds and packages the tree in a folder of its own once per suite, then lets each
// fixture test query or run the resulting .deb files through shell commands. SetUpTestSuite fills
// the static pointers with either a skip reason or the build's result and a map from package name
// to file. SetUp turns those into a skip, a failure with the build log, or a go-ahead, so test
// bodies can rely on the three packages being there. The last test stands outside the fixture and
// runs cpack on the current build instead, expecting a refusal.
std::string Cpack() { return (fs::path(CMAKE_COMMAND).parent_path() / "cpack").string(); }

class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const std::string missing = MissingTool({"dpkg-deb", "dpkg-shlibdeps", "file", "strip"}); !missing.empty()) {
      skipReason_ = new std::string(missing + " is not installed (scripts/install-deps installs dpkg-dev, file and binutils)");
      return;
    }
    // The packages of this build, as `make package` makes them (its two
    // cpack runs), from the objects the other tests ran: the packaged game
    // is a second link of the development game's objects.
    const fs::path folder = kBuild / "package-test";
    std::error_code removed;
    fs::remove_all(folder, removed);
    const auto started = std::chrono::steady_clock::now();
    // cpack works and writes its debs/ in the folder it runs in.
    std::string command = "mkdir -p " + Quote(folder.string()) + " && cd " + Quote(folder.string());
    for (const char* set : {"game", "sdk"}) {
      command += " && " + Quote(Cpack()) + " --config " + Quote((kBuild / "CPackConfig.cmake").string()) +
                 " -D BRIMPLE_PACKAGE_SET=" + set + " 2>&1";
    }
    build_ = new CommandResult(Shell(command));
    std::printf("packages: %.0f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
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

  // at() throws for a name that was not built, where operator[] would quietly add an empty path.
  static const fs::path& Package(const std::string& name) { return packages_->at(name); }
  // Asked for a single field, dpkg-deb prints the value without its name; the trailing newline is
  // dropped so that values compare exactly.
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
  // The SDK's library folder is the multiarch one (lib/x86_64-linux-gnu).
  std::string triplet = Shell("dpkg-architecture -qDEB_HOST_MULTIARCH").output;
  while (!triplet.empty() && triplet.back() == '\n') triplet.pop_back();
  const std::string lib = "./usr/lib/" + triplet + "/";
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
       {"./usr/bin/brimple-devserver", "./usr/share/brimple-devserver/apps/brimple.json",
        "./usr/share/brimple-devserver/apps/hello-zembralib.json", "./usr/share/man/man1/brimple-devserver.1.gz",
        "./usr/share/doc/brimple-devserver/copyright", "./usr/share/doc/brimple-devserver/changelog.gz"},
       {"./usr/games/", "./usr/share/brimple/", "./usr/include/", "applications", "./usr/lib/"}},
      {"zembralib-dev",
       {lib + "libzembralib.a", "./usr/include/zembralib/Zembralib.h", "./usr/include/zembralib/ZembralibVersion.h",
        "./usr/include/zembralib/engine/core/Engine.h", lib + "cmake/Zembralib/ZembralibConfig.cmake",
        lib + "cmake/Zembralib/ZembralibConfigVersion.cmake", lib + "cmake/Zembralib/ZembralibTargets.cmake",
        lib + "pkgconfig/zembralib.pc", "./usr/share/doc/zembralib-dev/copyright",
        "./usr/share/doc/zembralib-dev/examples/hello-zembralib/main.cpp", "./usr/include/zembralib/zembralib.h",
        lib + "libzembralib.so -> libzembralib.so.0", lib + "pkgconfig/zembralib-c.pc"},
       {"./usr/bin/", "./usr/include/zembralib/telemetry/SenderState.h", "./usr/include/zembralib/engine/render/",
        "./usr/lib/libzembralib.a", "./usr/lib/pkgconfig/", lib + "libzembralib.so.0"}},
      {"libzembralib0",
       {lib + "libzembralib.so.0 -> libzembralib.so.0.1.0", lib + "libzembralib.so.0.1.0",
        "./usr/share/doc/libzembralib0/copyright"},
       {"./usr/include/", lib + "libzembralib.a", lib + "libzembralib.so "}},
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
  // The SDK's files sit in the multiarch folders: two architectures' packages install side by side.
  EXPECT_EQ(Field("zembralib-dev", "Multi-Arch"), "same");
  const std::string game = Field("brimple", "Depends");
  // libgl1: SDL opens libGL.so.1 at run time, where shlibdeps cannot see it.
  for (const char* needed :
       {"libc6", "libsdl2-2.0-0", "libsdl2-ttf-2.0-0", "libopenal1", "libcurl4", "fonts-dejavu-core", "libgl1"})
    EXPECT_NE(game.find(needed), std::string::npos) << needed << " in " << game;
  EXPECT_EQ(game.find("libpq"), std::string::npos) << game;
  const std::string backend = Field("brimple-devserver", "Depends");
  for (const char* needed : {"libc6", "libpq5", "libsqlite3-0"})
    EXPECT_NE(backend.find(needed), std::string::npos) << needed << " in " << backend;
  EXPECT_EQ(backend.find("libsdl2"), std::string::npos) << backend;
  const std::string sdk = Field("zembralib-dev", "Depends");
  for (const char* needed : {"libcurl4-openssl-dev", "libglm-dev"})
    EXPECT_NE(sdk.find(needed), std::string::npos) << needed << " in " << sdk;
  // The library's symbols carry nlohmann-json's ABI tag of one release: the
  // SDK takes exactly that release (3.11.2 and its Debian revisions).
  EXPECT_TRUE(std::regex_search(sdk, std::regex(R"(nlohmann-json3-dev \(>= (\d+)\.(\d+)\.(\d+)\), )"
                                                R"(nlohmann-json3-dev \(<< \1\.\2\.\d+~\))")))
      << sdk;
}

// Nothing installed names a folder of the machine that built it: no file of
// any package holds the source or the build folder's path.
TEST_F(PackageTest, NoInstalledFileNamesTheBuildMachinesFolders) {
  testsupport::TempDir work;
  for (const auto& [name, path] : *packages_) {
    const CommandResult unpack = Shell("dpkg-deb -x " + Quote(path.string()) + " " + Quote(work.path().string()) + " 2>&1");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    ++files;
    const std::string text = Shell("strings -a " + Quote(entry.path().string())).output;
    for (const fs::path& folder : {SourceDir(), kBuild}) {
      EXPECT_EQ(text.find(folder.string()), std::string::npos) << entry.path() << " names " << folder;
    }
  }
  EXPECT_GT(files, 50u);
}

// The installed backend, with the build and source folders hidden from it
// (empty folders mounted over them in a private mount namespace), serves the
// documents it ships: Brimple's and the example game's.
TEST_F(PackageTest, InstalledBackendServesItsPackagedDocumentsWithTheBuildTreeHidden) {
  std::string unshare = Shell("command -v unshare").output;
  while (!unshare.empty() && unshare.back() == '\n') unshare.pop_back();
  if (unshare.empty() || Shell("unshare -rm true 2>&1").exitCode != 0) {
    GTEST_SKIP() << "no user namespaces here (unshare -rm; scripts/install-deps installs util-linux)";
  }
  testsupport::TempDir work;
  const fs::path root = work / "root";
  const CommandResult unpack =
      Shell("dpkg-deb -x " + Quote(Package("brimple-devserver").string()) + " " + Quote(root.string()) + " 2>&1");
  ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
  // The build folder first: it may lie inside the source folder.
  const std::string hide = "mount -t tmpfs none " + Quote(kBuild.string()) + " && mount -t tmpfs none " +
                           Quote(SourceDir().string()) + " && exec " + Quote((root / "usr/bin/brimple-devserver").string()) +
                           " --port 0 --db " + Quote((work / "beacons.sqlite").string());
  devtest::ChildProcess backend({unshare, "-rm", "sh", "-c", hide}, {"HOME=" + (work / "home").string()});
  const std::string port = backend.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.stderrText();
  httplib::Client client("127.0.0.1", std::stoi(port));
  client.set_read_timeout(std::chrono::seconds(30));
  for (const char* app : {"brimple", "hello-zembralib"}) {
    const auto answer = client.Get(std::string("/") + app + "/config.json");
    ASSERT_TRUE(answer) << app;
    EXPECT_EQ(answer->status, 200) << app;
    EXPECT_EQ(answer->body, ReadFile(root / "usr/share/brimple-devserver/apps" / (std::string(app) + ".json"))) << app;
  }
  backend.Signal(SIGTERM);
  EXPECT_EQ(backend.Wait(), 0) << backend.stderrText();
  EXPECT_EQ(backend.stderrText().find(SourceDir().string()), std::string::npos) << backend.stderrText();
}

// Unpacked anywhere, the game plays from there, with every endpoint off:
// no remote configuration, no country lookup, no telemetry outbox.
TEST_F(PackageTest, UnpackedGameRunsWithItsEndpointsOffAndWritesNothingBesideItself) {
  testsupport::TempDir work;
  const fs::path root = work / "root";
  // Both packages share one root, so the final snapshot comparison covers the game and the backend
  // together.
  for (const char* package : {"brimple", "brimple-devserver"}) {
    const CommandResult unpack = Shell("dpkg-deb -x " + Quote(Package(package).string()) + " " + Quote(root.string()) + " 2>&1");
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
  }
  // Taken before either program runs, as the reference for the last check.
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
  // The log went to a file of its own, which leaves only the game's result line in round.output
  // for the pattern below.
  const std::string log = ReadFile(work / "stderr");
  ASSERT_EQ(round.exitCode, 0) << log;
  EXPECT_TRUE(std::regex_search(round.output, std::regex(R"(^\{"round":1,"score":\d+,)"))) << round.output;
  // The assets must come from the unpacked tree, not from a copy installed on this machine or from
  // the source tree.
  EXPECT_NE(log.find("Assets from " + (root / "usr/share/brimple").string()), std::string::npos) << log;
  EXPECT_NE(log.find("Remote config is disabled: no configuration address is set"), std::string::npos) << log;
  EXPECT_NE(log.find("Country lookup is disabled: no endpoint is set"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(work / "data/outbox")) << "telemetry was on";
  // Shows that the data folder really was used, so the missing outbox above means no telemetry
  // rather than data written elsewhere.
  EXPECT_TRUE(fs::exists(work / "data/prefs.json"));

  // Started through the link in usr/bin, whose relative target resolves inside the temporary root.
  const CommandResult help = Shell(Quote((root / "usr/bin/brimple-devserver").string()) + " --help");
  EXPECT_EQ(help.exitCode, 0) << help.output;
  EXPECT_NE(help.output.find("Usage: brimple-devserver"), std::string::npos) << help.output;
  EXPECT_EQ(Snapshot(root), before) << "a program wrote into its install";
}

TEST_F(PackageTest, LintianFindsNoErrorsOrWarnings) {
  if (const std::string missing = MissingTool({"lintian"}); !missing.empty()) {
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps installs it)";
  }
  std::string files;
  for (const auto& [name, path] : *packages_) files += " " + Quote(path.string());
  const CommandResult check = Shell("lintian --tag-display-limit 0" + files + " 2>&1");
  std::string errors;
  std::istringstream lines(check.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) errors += line + "\n";
  }
  EXPECT_EQ(errors, "") << check.output;
  std::printf("lintian:\n%s", check.output.c_str());
}

// The game's AppStream metainfo is what software centres accept, and names
// its desktop entry and icon, which the package ships (the icon scalable too).
TEST_F(PackageTest, MetainfoValidatesAndNamesTheShippedEntryAndIcon) {
  if (const std::string missing = MissingTool({"appstreamcli"}); !missing.empty()) {
    GTEST_SKIP() << "appstreamcli is not installed (scripts/install-deps installs appstream)";
  }
  testsupport::TempDir work;
  const CommandResult unpack =
      Shell("dpkg-deb -x " + Quote(Package("brimple").string()) + " " + Quote(work.path().string()) + " 2>&1");
  ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
  const fs::path metainfo = work / "usr/share/metainfo/games.brimple.Brimple.metainfo.xml";
  const CommandResult valid = Shell("appstreamcli validate --no-net " + Quote(metainfo.string()) + " 2>&1");
  EXPECT_EQ(valid.exitCode, 0) << valid.output;
  const std::string text = ReadFile(metainfo);
  EXPECT_NE(text.find("<release version=\"" BRIMPLE_VERSION_TEXT "\""), std::string::npos) << text;
  EXPECT_TRUE(fs::is_regular_file(work / "usr/share/applications/brimple.desktop"));
  const std::string svg = ReadFile(work / "usr/share/icons/hicolor/scalable/apps/brimple.svg");
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << svg.substr(0, 200);
  EXPECT_GT(std::count(svg.begin(), svg.end(), '\n'), 20) << "the tower's faces are missing";
}

// No package carries endpoints on the player's own machine: cpack refuses
// them, whichever of the checked endpoints names one.
TEST(PackageGuard, EndpointsOnThePlayersMachineMakeNoPackage) {
  for (const char* endpoint : {"http://127.0.0.1:8080", "https://localhost/config", "http://[::1]:80"}) {
    SCOPED_TRACE(endpoint);
    testsupport::TempDir out;
    const CommandResult refused =
        Shell("cd " + Quote(out.path().string()) + " && " + Quote(Cpack()) + " --config " +
              Quote((kBuild / "CPackConfig.cmake").string()) + " -D BRIMPLE_PACKAGE_SET=game -D " +
              Quote(std::string("BRIMPLE_ENDPOINTS=https://studio.example;") + endpoint) + " 2>&1");
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(OneLine(refused.output).find("is a backend on the player's own machine"), std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(out / "debs/brimple_" BRIMPLE_VERSION_TEXT "_amd64.deb"));
  }
}

}  // namespace
}  // namespace packagingtest
