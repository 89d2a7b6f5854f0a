// The game's glue: Zembralib::Init builds the library on the configuration
// address, RC::conf() gives the live record, first from the shipped default
// document and then, in place, with the remote document applied.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "game/RC.h"
#include "game/Zembralib.h"
#include "tests/support/TempDir.h"
#include "tests/zembralib_core/TestHttpServer.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// The document path is added only when the endpoint does not already end with it, and a trailing
// slash on the endpoint does not lead to a double one.
TEST(GameGlue, ConfigurationAddressIsTheEndpointWithTheDocumentPath) {
  Zembralib::SetConfigEndpoint("http://127.0.0.1:9000/");
  EXPECT_EQ(Zembralib::ConfigurationAddress(), "http://127.0.0.1:9000/brimple/config.json");
  Zembralib::SetConfigEndpoint("http://127.0.0.1:9000/brimple/config.json");
  EXPECT_EQ(Zembralib::ConfigurationAddress(), "http://127.0.0.1:9000/brimple/config.json");
  // The endpoint is static state, so it is reset for the tests that follow. nullopt takes the
  // override away, which is not the same as an empty string.
  Zembralib::SetConfigEndpoint(std::nullopt);
}

// Brimple's start-up settings are today's values, and the settings make
// every address the library calls.
TEST(GameGlue, SettingsAreBrimplesAndMakeTheAddresses) {
  Zembralib::SetConfigEndpoint("http://127.0.0.1:9000");
  Zembralib::SetLoggingEndpoint("https://logs.example.com/");
  // An empty endpoint is a value of its own: it gives an empty address below, not a bare path.
  Zembralib::SetGeoEndpoint("");
  const zembra::ZembralibSettings settings = Zembralib::Settings();
  EXPECT_EQ(settings.name, "Brimple");
  EXPECT_EQ(settings.envPrefix, "BRIMPLE_");
  EXPECT_EQ(settings.configPath, "/brimple/config.json");
  EXPECT_EQ(settings.defaultDocument, "defaultConfig.json");
  EXPECT_EQ(settings.version, engine::Application::version());
  EXPECT_EQ(settings.ConfigurationAddress(), "http://127.0.0.1:9000/brimple/config.json");
  EXPECT_EQ(settings.LoggingAddress(), "https://logs.example.com/p1");
  EXPECT_EQ(settings.GeoAddress(), "");
  Zembralib::SetConfigEndpoint(std::nullopt);
  Zembralib::SetLoggingEndpoint(std::nullopt);
  Zembralib::SetGeoEndpoint(std::nullopt);

  // Another game's settings: its own path, or one made from its name.
  zembra::ZembralibSettings other;
  other.name = "Hello Zembralib";
  other.configEndpoint = "http://127.0.0.1:9000/";
  // The path is made from the name in lower case with a hyphen for the space: "Hello Zembralib"
  // becomes /hello-zembralib, followed by /config.json.
  EXPECT_EQ(other.ConfigurationAddress(), "http://127.0.0.1:9000/hello-zembralib/config.json");
  // An explicit path takes the place of the one made from the name.
  other.configPath = "/hello/settings.json";
  EXPECT_EQ(other.ConfigurationAddress(), "http://127.0.0.1:9000/hello/settings.json");
  other.configEndpoint = "http://127.0.0.1:9000/hello/settings.json";
  EXPECT_EQ(other.ConfigurationAddress(), "http://127.0.0.1:9000/hello/settings.json");
  other.configEndpoint = "";
  EXPECT_EQ(other.ConfigurationAddress(), "");
}

TEST(GameGlue, InitResolvesTheRecordAndTheRemoteDocumentUpdatesItInPlace) {
  EXPECT_THROW(RC::conf(), engine::NullReferenceError);

  testsupport::TempDir data;
  engine::Application::SetPersistentDataPath(data.path());
  engine::MainThread::SetCurrentAsMain();

  zcoretest::TestHttpServer server;
  std::mutex mutex;
  std::string query;
  server.server().Get("/brimple/config.json", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      query = "system=" + request.get_param_value("system") + " app_version=" + request.get_param_value("app_version") +
              " has_device=" + (request.has_param("device_id") ? "yes" : "no");
    }
    response.set_content(R"({"_version":"1.0.0","game_name":"Remote Brimple","targetFrameRate":30})",
                         "application/json");
  });
  server.Start();
  Zembralib::SetConfigEndpoint(server.Url(""));
  // Telemetry and the country lookup off: the test reaches no port it did not open.
  Zembralib::SetLoggingEndpoint("");
  Zembralib::SetGeoEndpoint("");

  Zembralib::Init();
  ASSERT_TRUE(Zembralib::Infra());
  ASSERT_TRUE(Zembralib::RemoteConfig());
  EXPECT_EQ(zembra::ZembralibInfra::Instance(), Zembralib::Infra().get());
  EXPECT_TRUE(Zembralib::Infra()->InitComplete());

  Config& first = RC::conf();
  EXPECT_EQ(first.game_name, "Brimple");
  EXPECT_EQ(first.targetFrameRate, 60);
  EXPECT_TRUE(first.tap_sleep == 0.15f || first.tap_sleep == 0.25f) << first.tap_sleep;
  const float drawnTapSleep = first.tap_sleep;

  // The remote record is published through the main-thread queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Zembralib::RemoteConfig()->RemoteConfigLoaded() && std::chrono::steady_clock::now() < deadline) {
    engine::MainThread::RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(Zembralib::RemoteConfig()->RemoteConfigLoaded());
  EXPECT_EQ(&RC::conf(), &first);
  EXPECT_EQ(first.game_name, "Remote Brimple");
  EXPECT_EQ(first.targetFrameRate, 30);
  EXPECT_EQ(first.tap_sleep, drawnTapSleep);  // the sticky draw stays within the run
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(query, "system=brimple app_version=" + engine::Application::version() + " has_device=yes");
  }
  // Its files stored before the test (and its data folder) ends.
  EXPECT_TRUE(Zembralib::RemoteConfig()->RemoteAttemptTask().Wait(std::chrono::seconds(30)));
}

}  // namespace
