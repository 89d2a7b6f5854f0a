// `cmake --install` of this build into a temporary prefix: what lands where,
// the installed game running from that prefix (moved, too) without writing
// into it, and the SDK used as another game would use it: the example game
// built against the prefix alone, run against a development backend and a
// configuration server of the test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/devserver/ChildProcess.h"
#include "tests/packaging/InstallFixture.h"
#include "tests/packaging/PackagingSupport.h"
#include "tests/packaging/SqliteRows.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace packagingtest {
namespace {



TEST_F(InstallTest, LaysOutTheGameTheBackendAndTheSdk) {
  const fs::path p = Prefix();
  const char* files[] = {
      "bin/brimple",
      "share/applications/brimple.desktop",
      "share/man/man6/brimple.6.gz",
      "share/doc/brimple/README.md",
      "share/doc/brimple/copyright",
      "share/doc/brimple/changelog.gz",
      "bin/brimple-devserver",
      "share/brimple-devserver/apps/brimple.json",
      "share/brimple-devserver/apps/hello-zembralib.json",
      "share/man/man1/brimple-devserver.1.gz",
      "share/doc/brimple-devserver/copyright",
      "share/doc/brimple-devserver/changelog.gz",
      ZEMBRALIB_LIBDIR_TEXT "/libzembralib.a",
      ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib/ZembralibConfig.cmake",
      ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib/ZembralibConfigVersion.cmake",
      ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib/ZembralibTargets.cmake",
      ZEMBRALIB_LIBDIR_TEXT "/pkgconfig/zembralib.pc",
      "include/zembralib/Zembralib.h",
      "include/zembralib/ZembralibVersion.h",
      "include/zembralib/core/ZembralibInfra.h",
      "include/zembralib/core/ZembralibSettings.h",
      "include/zembralib/telemetry/BeaconSender.h",
      "include/zembralib/remoteconfig/RemoteConfig.h",
      "include/zembralib/engine/core/Engine.h",
      "include/zembralib/engine/platform/headless/HeadlessPlatform.h",
      "share/doc/zembralib-dev/copyright",
      "share/doc/zembralib-dev/examples/hello-zembralib/CMakeLists.txt",
  };
  for (const char* file : files) EXPECT_TRUE(fs::is_regular_file(p / file)) << file;
  // The backend's documents, one per game it serves by default.
  EXPECT_EQ(ReadFile(p / "share/brimple-devserver/apps/brimple.json"), ReadFile(SourceDir() / "assets/defaultConfig.json"));
  EXPECT_EQ(ReadFile(p / "share/brimple-devserver/apps/hello-zembralib.json"),
            ReadFile(SourceDir() / "examples/hello-zembralib/assets/helloDefaults.json"));

  // Every asset, as shipped; nothing else.
  std::set<std::string> shipped, installed;
  for (const auto& entry : fs::directory_iterator(SourceDir() / "assets")) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') continue;
    shipped.insert(name);
    EXPECT_EQ(ReadFile(p / "share/brimple" / name), ReadFile(entry.path())) << name;
  }
  for (const auto& entry : fs::directory_iterator(p / "share/brimple")) installed.insert(entry.path().filename().string());
  EXPECT_EQ(installed, shipped);

  // The icon at its two sizes, drawn with transparent corners.
  for (const int size : {256, 48}) {
    const fs::path icon = p / ("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/brimple.png");
    EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
  }

  // The license's one statement, in the source tree and in each package's copyright.
  const std::string statement = "Copyright the Brimple authors. All rights reserved.";
  EXPECT_EQ(ReadFile(SourceDir() / "LICENSE"), statement + "\n");
  for (const char* package : {"brimple", "brimple-devserver", "zembralib-dev"}) {
    EXPECT_NE(ReadFile(p / "share/doc" / package / "copyright").find(statement), std::string::npos) << package;
  }
}

// The public headers are the umbrella header and what it includes: complete
// (each include resolves inside the install) and nothing internal.
TEST_F(InstallTest, SdkHeadersAreThePublicSurfaceAlone) {
  const fs::path include = Prefix() / "include";
  const char* internal[] = {
      "zembralib/telemetry/SenderState.h", "zembralib/telemetry/outbox",     "zembralib/telemetry/delivery",
      "zembralib/telemetry/OutboxWriter.h", "zembralib/core/HttpUtils.h",    "zembralib/core/PersistedData.h",
      "zembralib/diagnostics/FPSDisplay.h", "zembralib/engine/render",       "zembralib/engine/ui",
      "zembralib/engine/audio",             "zembralib/engine/physics",      "zembralib/engine/platform/sdl",
  };
  for (const char* path : internal) EXPECT_FALSE(fs::exists(include / path)) << path;
  const std::regex includeLine(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::size_t headers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(include)) {
    if (!entry.is_regular_file()) continue;
    ++headers;
    std::istringstream lines(ReadFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, includeLine)) continue;
      // One include root: every installed header names the others from it.
      const std::string included = match[1];
      EXPECT_EQ(included.rfind("zembralib/", 0), 0u) << entry.path() << " includes " << included;
      EXPECT_TRUE(fs::exists(include / included)) << entry.path() << " includes " << included << ", which is not installed";
    }
  }
  EXPECT_GT(headers, 20u);
  // What a game links through the CMake package and pkg-config: no SDL2, no GL.
  struct Links {
    const char* file;
    std::regex lines;
  };
  const Links links[] = {{ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib/ZembralibTargets.cmake", std::regex("INTERFACE_LINK_LIBRARIES.*")},
                         {ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib/ZembralibConfig.cmake", std::regex("find_dependency\\(.*")},
                         {ZEMBRALIB_LIBDIR_TEXT "/pkgconfig/zembralib.pc", std::regex("(Requires|Libs).*")}};
  for (const Links& l : links) {
    const std::string text = ReadFile(Prefix() / l.file);
    std::string linked;
    for (std::sregex_iterator it(text.begin(), text.end(), l.lines), end; it != end; ++it) linked += it->str() + "\n";
    EXPECT_NE(linked, "") << l.file;
    for (const char* library : {"SDL", "sdl", "GL", "-lgl", "EGL", "OpenAL", "openal", "Bullet"})
      EXPECT_EQ(linked.find(library), std::string::npos) << library << " in " << l.file << ":\n" << linked;
  }
}

TEST_F(InstallTest, DesktopEntryValidatesAndNamesTheInstalledProgramAndIcon) {
  const fs::path entry = Prefix() / "share/applications/brimple.desktop";
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("\nExec=brimple\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=brimple\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCategories=Game;ArcadeGame;\n"), std::string::npos) << text;
  if (const std::string missing = MissingTool({"desktop-file-validate"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs desktop-file-utils)";
  }
  const CommandResult check = Shell("desktop-file-validate " + Quote(entry.string()) + " 2>&1");
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(check.output, "") << "desktop-file-validate has remarks";
}

// Each manual page describes every option the program's --help lists, in
// its section, at the build's version, and reads without warnings.
TEST_F(InstallTest, ManualPagesDescribeEveryOption) {
  struct Page {
    const char* program;
    const char* page;
    const char* header;
  };
  const Page pages[] = {{"bin/brimple", "share/man/man6/brimple.6.gz", ".TH BRIMPLE 6 "},
                        {"bin/brimple-devserver", "share/man/man1/brimple-devserver.1.gz", ".TH BRIMPLE-DEVSERVER 1 "}};
  const bool canRender = MissingTool({"man"}).empty();
  for (const Page& page : pages) {
    SCOPED_TRACE(page.page);
    const std::string text = ManualPage(Prefix() / page.page);
    EXPECT_EQ(text.rfind(page.header, 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\"Brimple " BRIMPLE_VERSION_TEXT "\""), std::string::npos);
    const CommandResult help = Shell(Quote((Prefix() / page.program).string()) + " --help");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    const std::set<std::string> options = HelpOptions(help.output);
    EXPECT_GT(options.size(), 5u) << help.output;
    // Each option is an item of its own (.TP, then .B or .BI with the option).
    for (const std::string& option : options) {
      EXPECT_TRUE(std::regex_search(text, std::regex("\n\\.TP\n\\.BI? " + option + "(\n| )"))) << option;
    }
    if (canRender) {
      const CommandResult rendered = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
                                         Quote((Prefix() / page.page).string()) + " 2>&1 >/dev/null");
      EXPECT_EQ(rendered.output, "") << "man warns about " << page.page;
    }
  }
}

// The installed game finds its assets from its own folder, in any prefix,
// and writes nothing beside itself: a player's data goes to the data folder.
TEST_F(InstallTest, InstalledGameRunsFromAnyPrefixAndWritesNothingThere) {
  testsupport::TempDir run;
  fs::create_directories(run / "home");
  // Moved after the install: nothing of the build's paths may matter.
  const fs::path moved = run / "elsewhere";
  fs::create_directories(moved);
  ASSERT_EQ(Shell("cp -a " + Quote(Prefix().string()) + " " + Quote((moved / "prefix").string())).exitCode, 0);
  for (const fs::path& prefix : {Prefix(), moved / "prefix"}) {
    SCOPED_TRACE(prefix.string());
    const auto before = Snapshot(prefix);
    const fs::path game = prefix / "bin/brimple";
    const CommandResult version = Shell(Quote(game.string()) + " --version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "brimple " BRIMPLE_VERSION_TEXT "\n");
    // Endpoints off: the development build's defaults name a backend on this machine.
    const CommandResult round =
        Shell(PlayerEnvironment(run / "home") +
            "BRIMPLE_CONFIG_URL= BRIMPLE_LOGGING_URL= BRIMPLE_GEO_URL= " + Quote(game.string()) +
            " --headless --autoplay --rounds 1 --seed 7 --log-level debug --data-dir " + Quote((run / "data").string()) +
            " 2>" + Quote((run / "stderr").string()));
    const std::string log = ReadFile(run / "stderr");
    ASSERT_EQ(round.exitCode, 0) << log;
    EXPECT_TRUE(std::regex_search(round.output, std::regex(R"(^\{"round":1,"score":\d+,)"))) << round.output;
    EXPECT_NE(log.find("Assets from " + (prefix / "share/brimple").string()), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(run / "data/prefs.json"));
    EXPECT_EQ(Snapshot(prefix), before) << "the game wrote into its prefix";
  }
  EXPECT_FALSE(fs::exists(run / "home/.local/share/brimple"));
}

// The SDK as a studio's other game uses it: the example, copied out of the
// tree, configured with nothing but the prefix, built, then run against the
// installed development backend (telemetry, country) and a configuration
// server of this test's own that serves the example's own settings path.
TEST_F(InstallTest, ExampleGameBuildsAgainstThePrefixAloneAndReportsToTheBackend) {
  if (const std::string missing = MissingTool({"ninja", "readelf"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs ninja-build and binutils)";
  }
  testsupport::TempDir work;
  const fs::path example = work / "hello-zembralib";
  ASSERT_EQ(Shell("cp -r " + Quote((SourceDir() / "examples/hello-zembralib").string()) + " " + Quote(example.string()))
                .exitCode,
            0);
  const fs::path build = work / "build";
  const auto started = std::chrono::steady_clock::now();
  const CommandResult configure =
      Shell(std::string(CMAKE_COMMAND) + " -S " + Quote(example.string()) + " -B " + Quote(build.string()) +
          " -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_PREFIX_PATH=" +
          Quote(Prefix().string()) +
          " -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF 2>&1");
  ASSERT_EQ(configure.exitCode, 0) << configure.output;
  const CommandResult compile = Shell(std::string(CMAKE_COMMAND) + " --build " + Quote(build.string()) + " 2>&1");
  ASSERT_EQ(compile.exitCode, 0) << compile.output;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("example_build_seconds", std::to_string(seconds));
  std::printf("example configured and built against the installed SDK in %.1f s\n", seconds);

  // Found in the prefix, compiled from it and the example alone.
  const std::string cache = ReadFile(build / "CMakeCache.txt");
  EXPECT_NE(cache.find("Zembralib_DIR:PATH=" + (Prefix() / ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib").string()), std::string::npos);
  const std::string commands = ReadFile(build / "compile_commands.json");
  EXPECT_EQ(commands.find(SourceDir().string() + "/"), std::string::npos) << commands;
  EXPECT_NE(commands.find(Prefix().string() + "/include"), std::string::npos) << commands;
  // A headless program of the SDK links neither SDL2 nor GL (nor sound or physics).
  const fs::path program = build / "hello-zembralib";
  const CommandResult needed = Shell("readelf -d " + Quote(program.string()) + " | grep NEEDED");
  EXPECT_NE(needed.output.find("libcurl"), std::string::npos) << needed.output;
  for (const char* library : {"SDL2", "libGL", "libEGL", "libOpenGL", "openal", "Bullet"}) {
    EXPECT_EQ(needed.output.find(library), std::string::npos) << needed.output;
  }

  // The example's own settings document, served by the installed backend on
  // the example's own path.
  const fs::path document = work / "hello-served.json";
  std::ofstream(document) << R"({"_version":"1.0.1","greeting":"Hello from the test's server","rounds":2})";
  const fs::path db = work / "beacons.sqlite";
  devtest::ChildProcess backend({(Prefix() / "bin/brimple-devserver").string(), "--port", "0", "--db", db.string(),
                                 "--app", "hello-zembralib=" + document.string()});
  const std::string port = backend.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.stderrText();
  const std::string backendUrl = "http://127.0.0.1:" + port;

  devtest::ChildProcess game({program.string()},
                             {"HELLO_ZEMBRALIB_DATA_DIR=" + (work / "data").string(),
                              "HELLO_ZEMBRALIB_CONFIG_URL=" + backendUrl,
                              "HELLO_ZEMBRALIB_LOGGING_URL=" + backendUrl, "HELLO_ZEMBRALIB_GEO_URL=" + backendUrl,
                              "BRIMPLE_DATA_DIR=" + (work / "brimple-data").string(), "HOME=" + (work / "home").string()},
                             /*captureStdout=*/true);
  const int exitCode = game.WaitAtMost(std::chrono::seconds(60));
  backend.Signal(SIGTERM);
  EXPECT_EQ(backend.Wait(), 0) << backend.stderrText();
  ASSERT_EQ(exitCode, 0) << game.stderrText();

  // It read its remote setting, asked under its own name...
  EXPECT_EQ(game.stdoutText(), "Hello from the test's server (2 rounds)\n") << game.stderrText();
  EXPECT_EQ(QueryRows(db, "SELECT system, app_version, served_version FROM config_requests"),
            (std::vector<std::vector<std::string>>{{"hello-zembralib", "1.0.0", "1.0.1"}}));
  // ...kept its data in its own folder and none in Brimple's...
  EXPECT_TRUE(fs::is_regular_file(work / "data/device_id"));
  EXPECT_FALSE(fs::exists(work / "brimple-data"));
  EXPECT_FALSE(fs::exists(work / "home"));
  // ...and every beacon it recorded reached the backend, with the final flush.
  const std::string deviceId = ReadFile(work / "data/device_id");
  const auto rows = QueryRows(db, "SELECT event, system, ver, config_ver, hostname FROM beacons ORDER BY record_num");
  std::vector<std::string> events;
  bool served = false;
  for (const auto& row : rows) {
    events.push_back(row[0]);
    EXPECT_EQ(row[1], "hello-zembralib");
    EXPECT_EQ(row[2], "1.0.0");
    // The version of the document whose arms the beacon names: the shipped
    // one ("1.0.0") until the served one applied, then the served one.
    served = served || row[3] == "1.0.1";
    EXPECT_EQ(row[3], served ? "1.0.1" : "1.0.0") << row[0];
  }
  EXPECT_TRUE(served);
  const std::vector<std::string> expected = {"app.open",  "level.start",   "level.lost", "level.start",
                                             "level.lost", "hello.greeted", "app.close"};
  EXPECT_EQ(events, expected);
}

// pkg-config gives what a build without CMake needs.
TEST_F(InstallTest, PkgConfigFileBuildsTheExampleToo) {
  if (const std::string missing = MissingTool({"pkg-config", "c++"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  testsupport::TempDir work;
  const std::string pc = "PKG_CONFIG_PATH=" + Quote((Prefix() / ZEMBRALIB_LIBDIR_TEXT "/pkgconfig").string()) + " pkg-config ";
  EXPECT_EQ(Shell(pc + "--modversion zembralib").output, ZEMBRALIB_VERSION_TEXT "\n");
  // The game picks its language standard (C++20 or later); the file forces
  // none. Its headers, on a plain -I path, raise no warning under a strict game's flags.
  const std::string cflags = Shell(pc + "--cflags zembralib").output;
  EXPECT_EQ(cflags.find("-std"), std::string::npos) << cflags;
  // Both compiler families (clang's -Wconversion includes -Wsign-conversion).
  for (const std::string compiler : {"c++", "clang++"}) {
    if (compiler != "c++" && !MissingTool({compiler.c_str()}).empty()) continue;
    const CommandResult link =
        Shell(compiler + " -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -DHELLO_VERSION='\"1.0.0\"' " +
              Quote((SourceDir() / "examples/hello-zembralib/main.cpp").string()) + " -o " +
              Quote((work / ("hello-" + compiler)).string()) + " $(" + pc + "--cflags --libs zembralib) 2>&1");
    EXPECT_EQ(link.exitCode, 0) << compiler << ": " << link.output;
  }
}

// A game on the SDK that gives no name is named after its program file: it
// never takes Brimple's data folder or variables by accident.
TEST_F(InstallTest, SdkProgramThatGivesNoNameIsNamedAfterItsFile) {
  if (const std::string missing = MissingTool({"pkg-config", "c++"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  testsupport::TempDir work;
  work.Write("who.cpp",
             "#include <cstdio>\n#include \"zembralib/Zembralib.h\"\n"
             "int main() {\n"
             "  std::printf(\"%s %s %s\\n\", zembra::engine::Application::productName().c_str(),\n"
             "              zembra::engine::Application::FolderName().c_str(), zembra::engine::Application::EnvironmentName(\"DATA_DIR\").c_str());\n"
             "}\n");
  const std::string pc = "PKG_CONFIG_PATH=" + Quote((Prefix() / ZEMBRALIB_LIBDIR_TEXT "/pkgconfig").string()) + " pkg-config ";
  const CommandResult link = Shell("c++ -std=c++23 " + Quote((work / "who.cpp").string()) + " -o " + Quote((work / "tower-defence").string()) +
                                   " $(" + pc + "--cflags --libs zembralib) 2>&1");
  ASSERT_EQ(link.exitCode, 0) << link.output;
  EXPECT_EQ(Shell(Quote((work / "tower-defence").string())).output, "tower-defence tower-defence TOWER_DEFENCE_DATA_DIR\n");
}

// One version each: the game's in `brimple --version`, the SDK's in the
// CMake version file, the pkg-config file and the installed header; a game
// asking for another major version is refused.
TEST_F(InstallTest, VersionsComeFromOnePlaceEach) {
  const fs::path p = Prefix();
  EXPECT_EQ(Shell(Quote((p / "bin/brimple").string()) + " --version").output, "brimple " BRIMPLE_VERSION_TEXT "\n");
  EXPECT_NE(ReadFile(p / ZEMBRALIB_LIBDIR_TEXT "/pkgconfig/zembralib.pc").find("\nVersion: " ZEMBRALIB_VERSION_TEXT "\n"), std::string::npos);
  EXPECT_NE(ReadFile(p / "include/zembralib/ZembralibVersion.h").find("#define ZEMBRALIB_VERSION \"" ZEMBRALIB_VERSION_TEXT "\""),
            std::string::npos);
  struct Ask {
    std::string version;
    bool compatible;
  };
  const std::string major = std::string(ZEMBRALIB_VERSION_TEXT).substr(0, std::string(ZEMBRALIB_VERSION_TEXT).find('.'));
  const Ask asks[] = {{ZEMBRALIB_VERSION_TEXT, true},
                      {major, true},
                      {major + ".0", true},
                      {std::to_string(std::stoi(major) + 1), false},
                      {std::to_string(std::stoi(major) - 1) + ".9", false},
                      {major + ".99", false}};
  // What find_package(Zembralib <version>) asks the version file.
  testsupport::TempDir work;
  work.Write("ask.cmake", "string(REPLACE \".\" \";\" parts \"${PACKAGE_FIND_VERSION}\")\n"
                          "list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)\n"
                          "include(\"" + (p / ZEMBRALIB_LIBDIR_TEXT "/cmake/Zembralib/ZembralibConfigVersion.cmake").string() + "\")\n"
                          "message(\"${PACKAGE_VERSION_COMPATIBLE} ${PACKAGE_VERSION}\")\n");
  for (const Ask& ask : asks) {
    const CommandResult answer = Shell(std::string(CMAKE_COMMAND) + " -DPACKAGE_FIND_VERSION=" + ask.version + " -P " +
                                     Quote((work / "ask.cmake").string()) + " 2>&1");
    EXPECT_EQ(answer.output, std::string(ask.compatible ? "TRUE" : "FALSE") + " " ZEMBRALIB_VERSION_TEXT "\n")
        << "asking for " << ask.version;
  }
}

}  // namespace
}  // namespace packagingtest
