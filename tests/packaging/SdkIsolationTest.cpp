// The SDK keeps to its own names: every symbol its archive defines is in the
// namespace zembra, and a game with its own engine/ headers and engine::
// names builds and links against the installed prefix, with CMake and with
// pkg-config.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "tests/packaging/InstallFixture.h"
#include "tests/packaging/PackagingSupport.h"
#include "tests/support/TempDir.h"

namespace packagingtest {
namespace {

// A mangled name of zembra's: a function, object, vtable, typeinfo, guard
// variable or thunk nested in the namespace zembra; or a C name zembra_*.
bool InZembra(const std::string& symbol) {
  static const std::regex cxx(R"(^_Z(T[VTISC]|GV|GR|Th[n0-9]*_|Tv[n0-9_]*_|Tc[n0-9_]*_)*Z?N[KVrRO]*6zembra)");
  return symbol.rfind("zembra_", 0) == 0 || std::regex_search(symbol, cxx);
}

TEST(SdkSymbols, TheNameRuleTellsOursFromAGamesOwn) {
  struct Case {
    const char* symbol;
    bool ours;
  };
  const Case cases[] = {
      {"_ZN6zembra6engine3Log4InfoERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", true},
      {"_ZNK6zembra6engine4Task4DoneEv", true},
      {"_ZTVN6zembra22TrelvoTrackerCallbacksE", true},
      {"_ZThn8_N6zembra22TrelvoTrackerCallbacks20onInAppBillingSuccessEv", true},
      {"zembra_consent", true},
      {"_ZN6engine3Log4InfoERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", false},
      {"_ZN6social6Social4InitEv", false},
      {"OnQuitSignal", false},
      {"_ZN12zembraextras1fEv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(InZembra(c.symbol), c.ours) << c.symbol;
}

// Strong definitions only (text, data, bss, read-only): weak template
// instances of std, nlohmann and glm are every program's and merge.
TEST_F(InstallTest, SdkArchiveDefinesNothingOutsideItsNamespace) {
  if (const std::string missing = MissingTool({"nm"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs binutils)";
  }
  const CommandResult listing =
      Shell("nm -P --defined-only " + Quote((Prefix() / ZEMBRALIB_LIBDIR_TEXT "/libzembralib.a").string()) + " 2>&1");
  ASSERT_EQ(listing.exitCode, 0) << listing.output;
  std::istringstream lines(listing.output);
  std::size_t strong = 0;
  std::string outside;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type) || type.size() != 1 || std::string("TDBR").find(type[0]) == std::string::npos) continue;
    ++strong;
    if (!InZembra(name)) outside += name + " " + type + "\n";
  }
  EXPECT_GT(strong, 500u) << listing.output.substr(0, 2000);
  EXPECT_EQ(outside, "") << Shell("echo " + Quote(outside) + " | c++filt").output;
}

// Another studio's game: its own engine/tasks/Task.h and engine::Log, with
// the same member names as the SDK's engine, used beside the SDK.
void WriteGameWithItsOwnEngine(const testsupport::TempDir& game) {
  game.Write("engine/tasks/Task.h",
             "#pragma once\n"
             "namespace engine { struct Task { int id = 7; }; }\n");
  game.Write("engine/core/Log.h",
             "#pragma once\n#include <string>\n"
             "namespace engine { struct Log { static void Info(const std::string& message); static int lines; }; }\n");
  game.Write("engine/core/Log.cpp",
             "#include \"engine/core/Log.h\"\n#include <cstdio>\n"
             "namespace engine {\nint Log::lines = 0;\n"
             "void Log::Info(const std::string& message) { ++lines; std::printf(\"game: %s\\n\", message.c_str()); }\n}\n");
  game.Write("main.cpp",
             "#include \"engine/tasks/Task.h\"\n#include \"engine/core/Log.h\"\n"
             "#include \"zembralib/Zembralib.h\"\n"
             "int main() {\n"
             "  engine::Task own;\n"
             "  engine::Log::Info(\"own engine\");\n"
             "  zembra::engine::Log::Info(\"the SDK's engine\");\n"
             "  return own.id == 7 && engine::Log::lines == 1 ? 0 : 1;\n"
             "}\n");
  game.Write("CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(own_engine_game CXX)\n"
             "find_package(Zembralib 1 CONFIG REQUIRED)\n"
             "add_executable(own_engine_game main.cpp engine/core/Log.cpp)\n"
             "target_include_directories(own_engine_game PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})\n"
             "target_link_libraries(own_engine_game PRIVATE Zembralib::zembralib)\n");
}

TEST_F(InstallTest, GameWithItsOwnEngineBuildsAndLinksBesideTheSdk) {
  if (const std::string missing = MissingTool({"ninja", "pkg-config", "c++"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  testsupport::TempDir game;
  WriteGameWithItsOwnEngine(game);

  const testsupport::TempDir build;
  const CommandResult configure =
      Shell(std::string(CMAKE_COMMAND) + " -S " + Quote(game.path().string()) + " -B " + Quote(build.path().string()) +
            " -G Ninja -DCMAKE_PREFIX_PATH=" + Quote(Prefix().string()) +
            " -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF 2>&1");
  ASSERT_EQ(configure.exitCode, 0) << configure.output;
  const CommandResult compile = Shell(std::string(CMAKE_COMMAND) + " --build " + Quote(build.path().string()) + " 2>&1");
  ASSERT_EQ(compile.exitCode, 0) << compile.output;
  const CommandResult run = Shell(Quote((build.path() / "own_engine_game").string()) + " 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("game: own engine"), std::string::npos) << run.output;

  // The game's own folder first on the include path, as a game would have it.
  const std::string pc = "PKG_CONFIG_PATH=" + Quote((Prefix() / ZEMBRALIB_LIBDIR_TEXT "/pkgconfig").string()) + " pkg-config ";
  const std::string program = (build.path() / "with_pkg_config").string();
  const CommandResult link = Shell("cd " + Quote(game.path().string()) + " && c++ -std=c++20 -I. main.cpp engine/core/Log.cpp -o " +
                                   Quote(program) + " $(" + pc + "--cflags --libs zembralib) 2>&1");
  ASSERT_EQ(link.exitCode, 0) << link.output;
  EXPECT_EQ(Shell(Quote(program) + " >/dev/null 2>&1").exitCode, 0);
}

}  // namespace
}  // namespace packagingtest
