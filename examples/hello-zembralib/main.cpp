// hello-zembralib: a headless game of its own on the studio's library. It
// starts the library under its own name (data folder, variables and
// settings path are its own, never Brimple's), reads one remote setting,
// records a few events and quits with the final flush.
//
// Endpoints come from HELLO_ZEMBRALIB_CONFIG_URL, HELLO_ZEMBRALIB_LOGGING_URL
// and HELLO_ZEMBRALIB_GEO_URL (unset or empty: that service is off); the data
// folder is $HELLO_ZEMBRALIB_DATA_DIR, else ~/.local/share/hello-zembralib.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "zembralib/Zembralib.h"
// For the JSON data map of the greeting event below.
#include "zembralib/Json.h"

namespace {

// The game's configuration record: the library's own fields and two of the game's.
class HelloConfig : public zembra::ConfigRecord<HelloConfig, zembra::ConfigBase> {
 public:
  static constexpr const char* kTypeName = "HelloConfig";
  std::string greeting;
  std::int32_t rounds = 0;

  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields =
        zembra::ExtendFields(zembra::ConfigBase::StaticFields(), {zembra::ConfigFieldOf("greeting", &HelloConfig::greeting),
                                                                  zembra::ConfigFieldOf("rounds", &HelloConfig::rounds)});
    return fields;
  }
};

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  zembra::ZembralibSettings settings;
  settings.name = "Hello Zembralib";
  settings.version = HELLO_VERSION;
  settings.envPrefix = "HELLO_ZEMBRALIB_";
  settings.configPath = "/hello-zembralib/config.json";
  settings.defaultDocument = "helloDefaults.json";
  settings.configEndpoint = Variable("HELLO_ZEMBRALIB_CONFIG_URL");
  settings.loggingEndpoint = Variable("HELLO_ZEMBRALIB_LOGGING_URL");
  settings.geoEndpoint = Variable("HELLO_ZEMBRALIB_GEO_URL");
  zembra::ZembralibSettings::Apply(settings);

  try {
    zembra::engine::DataFolder::Setup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hello-zembralib: %s\n", e.what());
    return 1;
  }
  zembra::engine::Engine engine(std::make_unique<zembra::engine::HeadlessPlatform>());
  zembra::ZembralibInfra infra("", "", "", "", settings.ConfigurationAddress());
  std::shared_ptr<zembra::RemoteConfig<HelloConfig>> remote;
  try {
    remote = infra.Init<HelloConfig>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hello-zembralib: the library failed to start: %s\n", e.what());
    return 1;
  }
  engine.Start();

  // Frames until the start-up knows the remote settings (or gave up on
  // them: the shipped and cached ones stay), at most 10 s of real time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  engine.RunUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return infra.AsyncInitComplete() || std::chrono::steady_clock::now() > deadline;
  });

  const std::shared_ptr<HelloConfig> config = remote->GetConfig();
  std::printf("%s (%d rounds)\n", config->greeting.c_str(), config->rounds);
  std::fflush(stdout);

  for (std::int32_t round = 1; round <= config->rounds; ++round) {
    zembra::ZembraAnalytics::Level_Start(round);
    engine.RunFrames(30);
    zembra::ZembraAnalytics::Level_Lost(round, round * 10);
  }
  zembra::ZembraAnalyticsBase::Info("hello.greeted", {{"greeting", config->greeting}});

  // Quits through the library: the engine's quit runs the final flush.
  infra.Quit();
  engine.Run();
  return 0;
}
