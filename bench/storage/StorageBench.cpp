// Preference store: many sets followed by one save.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/EngineAlias.h"

// Builds the keys and texts before the timed loop, so an iteration measures 10,000 sets,
// alternately strings and integers, plus one save to a file in the temp folder.
static void BM_TenThousandSetsThenSave(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "brimple-bench-prefs";
  std::filesystem::create_directories(dir);
  std::vector<std::string> keys, texts;
  for (int i = 0; i < 10000; ++i) {
    keys.push_back("key." + std::to_string(i));
    texts.push_back("value " + std::to_string(i));
  }
  engine::PreferenceStore store(dir / "prefs.json");
  int round = 0;
  for (auto _ : state) {
    ++round;
    // Each round changes every value, so every set really writes.
    for (int i = 0; i < 10000; ++i) {
      if (i % 2) {
        store.SetInt(keys[i], i + round);
      } else {
        // The modulo wraps the shifted index to stay inside texts: in round 3, key 9998 gets
        // texts[1], and round 4 gives it texts[2].
        store.SetString(keys[i], texts[(i + round) % 10000]);
      }
    }
    store.Save();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TenThousandSetsThenSave)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
