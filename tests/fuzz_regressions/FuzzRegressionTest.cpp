// Replays the fuzz targets' seed corpora and regression inputs through the
// same target functions the fuzzers run, so that every build (without
// clang or libFuzzer too) checks each input that once crashed or broke a
// property, and the small valid inputs of each reader.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zembralib/engine/storage/PreferenceStore.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

std::filesystem::path FuzzFolder() {
  const char* source = std::getenv("BRIMPLE_SOURCE_DIR");
  return std::filesystem::path(source ? source : BRIMPLE_SOURCE_DIR_FALLBACK) / "fuzz";
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs every file under fuzz/<kind>/<target>/ through its target; the count of inputs run.
int Replay(const std::string& kind) {
  int count = 0;
  for (const fuzz::Target& target : fuzz::AllTargets()) {
    const std::filesystem::path folder = FuzzFolder() / kind / target.name;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string input = ReadFile(entry.path());
      ++count;
      try {
        target.run(input);
      } catch (const fuzz::PropertyViolation& e) {
        ADD_FAILURE() << entry.path() << ": " << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << entry.path() << ": the reader let out an unexpected error: " << e.what();
      }
    }
  }
  return count;
}

TEST(FuzzRegressionTest, EveryRegressionInputPasses) { EXPECT_GT(Replay("regressions"), 0); }

TEST(FuzzRegressionTest, EverySeedInputPasses) { EXPECT_GT(Replay("corpus"), 0); }

// Inputs beyond the fuzzers' 1 MiB, too large to keep as files: a valid
// preferences file at the store's cap loads, and one a byte over it is
// refused and kept aside, as the target expects.
TEST(FuzzRegressionTest, PreferencesFilesAroundTheStoresSizeCap) {
  for (const std::size_t size : {engine::PreferenceStore::kMaxFileBytes, engine::PreferenceStore::kMaxFileBytes + 1}) {
    SCOPED_TRACE(size);
    const std::string head = "{\"a\":\"", tail = "\"}";
    const std::string input = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    try {
      fuzz::Preferences(input);
    } catch (const fuzz::PropertyViolation& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A folder that names no target would never be replayed.
TEST(FuzzRegressionTest, EveryFolderNamesATarget) {
  std::set<std::string> names;
  for (const fuzz::Target& target : fuzz::AllTargets()) names.insert(target.name);
  for (const char* kind : {"corpus", "regressions"}) {
    for (const auto& entry : std::filesystem::directory_iterator(FuzzFolder() / kind)) {
      if (entry.is_directory()) {
        EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path();
      }
    }
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(std::filesystem::is_directory(FuzzFolder() / "corpus" / name)) << "no seed corpus for " << name;
  }
}

}  // namespace
