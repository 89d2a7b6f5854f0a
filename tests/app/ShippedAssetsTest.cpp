// The assets beside the built program are the source tree's, byte for byte:
// the build copies each one again whenever it changes, so an edit reaches the
// next `make run` and the next test run without the program being rebuilt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "BuildInfo.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> FilesUnder(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

TEST(ShippedAssets, TheProgramsCopyIsTheSourceTreesAsItIsNow) {
  // The tree this build was configured from.
  const fs::path original = fs::path(BRIMPLE_SOURCE_DIR) / "assets";
  const fs::path copy = fs::path(BRIMPLE_EXE).parent_path() / "assets";
  ASSERT_TRUE(fs::is_directory(copy)) << copy;
  const auto names = FilesUnder(original);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(FilesUnder(copy), names) << "files in " << copy;
  for (const std::string& name : names) {
    EXPECT_TRUE(ReadAll(copy / name) == ReadAll(original / name))
        << copy / name << " differs from " << original / name << ": the build did not copy the edited asset";
  }
}

}  // namespace
