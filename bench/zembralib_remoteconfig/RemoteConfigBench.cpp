// The local part of the remote configuration (what runs before the first
// scene) and the settings-document reader.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "tests/support/GameShapedConfig.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/Json.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace {

using Json = nlohmann::ordered_json;


// Shared by the record and the generated files, so prop_0 to prop_999 name both a field of
// LargeRecord and an entry in each document.
constexpr int kLargeCount = 1000;

std::string PropName(int i) { return "prop_" + std::to_string(i); }

// A record with a thousand double fields, its member table built at run time.
class LargeRecord : public zembra::ConfigRecord<LargeRecord, zembra::ConfigBase> {
 public:
  // Sized up front because the accessors below index it without a bounds check.
  std::vector<double> values = std::vector<double>(kLargeCount);
  static const zembra::ConfigFieldList& StaticFields() {
    // Built once, on the first call, and kept for the life of the process, since a reference to it
    // is returned.
    static const zembra::ConfigFieldList fields = [] {
      zembra::ConfigFieldList own;
      for (int i = 0; i < kLargeCount; ++i) {
        zembra::ConfigField field;
        field.name = PropName(i);
        field.type = zembra::ConfigFieldType::Double;
        // The index is captured by value because the accessor outlives the loop. The cast is
        // unchecked, so these accessors may only be given a LargeRecord.
        field.get = [i](const zembra::ConfigBase& r) { return Json(static_cast<const LargeRecord&>(r).values[i]); };
        field.set = [i](zembra::ConfigBase& r, const zembra::ConfigValue& v) {
          // std::get throws if the value holds another alternative than double, so a caller must
          // convert to the field's declared type first.
          static_cast<LargeRecord&>(r).values[i] = std::get<double>(v);
        };
        own.push_back(std::move(field));
      }
      return zembra::ExtendFields(zembra::ConfigBase::StaticFields(), std::move(own));
    }();
    return fields;
  }
};

// Every third property an experiment of four weighted values, the rest plain.
std::string LargeDocument(int count) {
  Json doc = Json::object();
  doc["_version"] = "1.0.0";
  doc["trelvo_dev_key"] = "";
  doc["ios_app_id"] = "";
  doc["session_inactivity_timeout_sec"] = 1800;
  for (int i = 0; i < count; ++i) {
    if (i % 3 == 0) {
      Json values = Json::array();
      // For i = 3 the values are 3.0, 3.25, 3.5 and 3.75 with weights 1 to 4, which sum to 10.
      for (int v = 0; v < 4; ++v) values.push_back({{"value", i + v * 0.25}, {"weight", v + 1}});
      doc[PropName(i)] = {{"experimentName", "exp_" + std::to_string(i)}, {"values", values}};
    } else {
      // Multiplying by 0.5 keeps the number a double even when it is whole: i = 4 is written as
      // 2.0, in line with the Double fields.
      doc[PropName(i)] = i * 0.5;
    }
  }
  return doc.dump(2);
}

// A sticky file with an entry for every property.
std::string LargeStickyFile(int count) {
  Json sticky = Json::object();
  // The value equals the second alternative of the experiment with the same index, 3.25 for
  // prop_3. Plain properties get an entry too, though the document gives them no experiment.
  for (int i = 0; i < count; ++i) sticky[PropName(i)] = {{"value", i + 0.25}, {"experimentName", "exp_" + std::to_string(i)}};
  return sticky.dump();
}

// Owns one fixed folder under the system's temp directory, so only one instance may be alive at a
// time. The constructor first clears what an interrupted run may have left, and the destructor
// deletes the tree.
struct Folders {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "brimple-bench-remoteconfig";
  Folders() {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "assets");
    std::filesystem::create_directories(root / "data");
    engine::Application::SetPersistentDataPath(root / "data");
    engine::Log::SetLevel(engine::LogLevel::None);
  }
  ~Folders() { std::filesystem::remove_all(root); }
  void Write(const std::filesystem::path& path, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // load reads it. The path must be relative, as an absolute one would replace root.
    std::ofstream(root / path, std::ios::binary) << text;
  }
};

void BM_LoadLocalConfigs_ShippedDocument(benchmark::State& state) {
  Folders folders;
  const char* source = std::getenv("BRIMPLE_SOURCE_DIR");
  // The environment variable wins over the path fixed at build time. Only the assets come from the
  // source tree; the data folder stays the temporary one.
  engine::TextAssets::SetFolder(std::filesystem::path(source ? source : BRIMPLE_SOURCE_DIR_FALLBACK) / "assets");
  // A second run: the sticky values of a first run are on disk.
  const auto first = zembra::RemoteConfigBase::LoadLocalConfigs(testsupport::GameShapedConfig::Type());
  // Written only after the untimed load above, which therefore started from an empty data folder.
  folders.Write("data/StickyConfigValues.json",
                R"({"tap_sleep":{"value":0.15,"experimentName":"tap_sleep_v1"}})");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zembra::RemoteConfigBase::LoadLocalConfigs(testsupport::GameShapedConfig::Type()));
  }
}
BENCHMARK(BM_LoadLocalConfigs_ShippedDocument)->Unit(benchmark::kMicrosecond);

void BM_LoadLocalConfigs_ThousandProperties(benchmark::State& state) {
  Folders folders;
  engine::TextAssets::SetFolder(folders.root / "assets");
  folders.Write("assets/defaultConfig.json", LargeDocument(kLargeCount));
  folders.Write("data/StickyConfigValues.json", LargeStickyFile(kLargeCount));
  if (state.range(0)) {
    // And a newer cached copy of the whole document, merged over it.
    zembra::ConfigSettings cached = zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(LargeDocument(kLargeCount));
    // One step above the document's own 1.0.0, which is what makes the cached copy the newer one.
    cached.version = "1.0.1";
    Json stored = Json::object();
    stored["version"] = *cached.version;
    Json props = Json::object();
    // Writes the parsed settings back in the cache's longer layout, where each property spells out
    // its flags and its list of weighted alternatives, unlike the simplified document they were
    // read from.
    for (const auto& [name, setting] : cached.propSettings) {
      Json alternatives = Json::array();
      for (const auto& v : setting.propValueSettings) alternatives.push_back({{"value", v.value}, {"weight", v.weight}});
      props[name] = {{"experimentName", setting.experimentName},
                     {"isSticky", setting.isSticky},
                     {"overrideSticky", setting.overrideSticky},
                     {"propValueSettings", alternatives}};
    }
    stored["propSettings"] = props;
    folders.Write("data/CachedConfigSettings.json", stored.dump());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zembra::RemoteConfigBase::LoadLocalConfigs(LargeRecord::Type()));
  }
}
BENCHMARK(BM_LoadLocalConfigs_ThousandProperties)->Arg(0)->Arg(1)->ArgName("with_cache")->Unit(benchmark::kMillisecond);

void BM_ReadSimplifiedConfigSettingsJson(benchmark::State& state) {
  const std::string document = LargeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(document));
  }
  // Iterations times document size gives a bytes-per-second figure, which lets the three document
  // sizes be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document.size()));
  state.counters["doc_bytes"] = static_cast<double>(document.size());
}
// 8000 properties is about the largest document within the 1 MiB cap.
BENCHMARK(BM_ReadSimplifiedConfigSettingsJson)->Arg(10)->Arg(1000)->Arg(8000)->ArgName("props")->Unit(benchmark::kMicrosecond);

// What refusing hostile documents costs: nested past the limit (what once
// overflowed the stack) and far beyond the size cap.
void BM_RefuseHostileDocument(benchmark::State& state) {
  std::string document;
  if (state.range(0) == 0) {
    // About 105 KB in all, well under the size cap, so the 52,500 nested arrays have to be the
    // reason for the refusal.
    document = R"({"_version": "1.0.9", "title": {"value": )" + std::string(52500, '[') + "1" +
               std::string(52500, ']') + "}}";
  } else {
    // The opposite case: hardly any nesting, but a 60 MiB string, so size alone has to trigger the
    // refusal.
    document = R"({"_version": "1.0.9", "title": ")" + std::string(60 * 1024 * 1024, 'x') + "\"}";
  }
  for (auto _ : state) {
    // The measured time includes throwing and catching. Only InvalidDataError counts as a refusal;
    // a normal return is reported as an error, and any other exception leaves the benchmark.
    try {
      zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(document);
      state.SkipWithError("the document was accepted");
    } catch (const engine::InvalidDataError&) {
    }
  }
  state.counters["doc_bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_RefuseHostileDocument)->Arg(0)->Arg(1)->ArgName("oversized")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
