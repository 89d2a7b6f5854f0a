// The main of every test program. Tests reach the source tree (the shipped
// assets, the fuzz inputs, the settings document the devserver serves)
// through BRIMPLE_SOURCE_DIR, which ctest sets. A test program run by hand
// finds the tree itself: the nearest folder above the program that holds
// assets/defaultConfig.json and CMakeLists.txt, else the source folder it was
// built from. The result goes into the environment, so the programs a test
// starts (the game, the devserver) see it too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

bool IsSourceTree(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "assets" / "defaultConfig.json", ec) &&
         std::filesystem::is_regular_file(dir / "CMakeLists.txt", ec);
}

std::filesystem::path FindSourceTree() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (std::filesystem::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (IsSourceTree(dir)) return dir;
      if (dir == dir.root_path()) break;
    }
  }
  const std::filesystem::path built = BRIMPLE_TEST_SOURCE_DIR;
  return IsSourceTree(built) ? built : std::filesystem::path();
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = std::getenv("BRIMPLE_SOURCE_DIR");
  if (given == nullptr || *given == '\0') {
    const std::filesystem::path source = FindSourceTree();
    if (source.empty()) {
      // The tests that need no source files still run.
      std::fprintf(stderr,
                   "Cannot find the source folder from this program's location or from %s: set BRIMPLE_SOURCE_DIR "
                   "to the folder that holds assets/defaultConfig.json\n",
                   BRIMPLE_TEST_SOURCE_DIR);
    } else {
      setenv("BRIMPLE_SOURCE_DIR", source.c_str(), 1);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
