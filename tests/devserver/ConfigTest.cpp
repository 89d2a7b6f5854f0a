// The configuration endpoint: the served document, its reloading, and the
// command line of the program.
#include <gtest/gtest.h>

#include "tests/devserver/BatchFixture.h"
#include "tests/support/LogCapture.h"
#include "tools/devserver/DevServerOptions.h"
#include "zembralib/engine/EngineAlias.h"

namespace devtest {
namespace {

// Edits configuration files on disk while a server runs and checks what the next request gets,
// without a restart or a reload call. A valid document is served byte for byte, and a damaged one
// leaves the previous version in place with an error in the log. With several apps, the first path
// segment picks the document, while the query values are only recorded for the dashboard. Loading
// a document directly and parsing the command line are tested without HTTP, by the exceptions they
// throw.
const char* kQuery = "/brimple/config.json?device_id=dev-9&system=brimple&env=dev&app_version=0.1.0";

TEST(ConfigEndpoint, ServesTheDocumentAndCountsEachRequest) {
  RunningDevServer dev;
  auto client = dev.Client();
  // Two identical requests tell the two views apart: they fall into one grouped row with a count
  // of 2, but stay two entries in the list of latest requests.
  for (int i = 0; i < 2; ++i) {
    const auto r = client.Get(kQuery);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, dev.dir.Read("config.json"));
  }
  const auto d = dev.store->QueryDashboard(NowMs());
  ASSERT_EQ(d.configRequests.size(), 1u);
  EXPECT_EQ(d.configRequests[0].system, "brimple");
  EXPECT_EQ(d.configRequests[0].env, "dev");
  EXPECT_EQ(d.configRequests[0].app_version, "0.1.0");
  EXPECT_EQ(d.configRequests[0].requests, 2);
  ASSERT_EQ(d.latestConfigRequests.size(), 2u);
  EXPECT_EQ(d.latestConfigRequests[0].device_id, "dev-9");
  // The query does not carry this; it is the version of the document that was sent back.
  EXPECT_EQ(d.latestConfigRequests[0].served_version, "1.0.0");
}

TEST(ConfigEndpoint, QueryValuesAreRecordedAsCleanText) {
  RunningDevServer dev;
  auto client = dev.Client();
  // A forged log line, bytes that are not UTF-8, and a very long value.
  const std::string query = "/brimple/config.json?device_id=a%0A%5Berror%5D%20forged&system=%FF%C3%A9&env=" +
                            std::string(300, 'e') + "&app_version=%E2%82%AC";
  ASSERT_EQ(client.Get(query)->status, 200);
  const auto requests = dev.store->LatestConfigRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  // The decoded newline becomes a question mark, so the forged text stays on one line. The
  // brackets are harmless there and are kept.
  EXPECT_EQ(requests[0].device_id, "a?[error] forged");
  EXPECT_EQ(requests[0].system, "?\xC3\xA9");  // the stray byte replaced, the é kept
  // 300 characters were sent and 200 are kept: a long value is cut, and the request still
  // succeeds.
  EXPECT_EQ(requests[0].env, std::string(200, 'e'));
  EXPECT_EQ(requests[0].app_version, "\xE2\x82\xAC");
}

TEST(ConfigEndpoint, ABadDocumentIsRefusedAndTheLastGoodOneStillServed) {
  RunningDevServer dev;
  auto client = dev.Client();
  // Replaces the 1.0.0 document the server started with, so the fallback below must be the last
  // good version and not the first one.
  const std::string good = R"({"_version":"1.0.1","tap_sleep":0.25})";
  dev.dir.Write("config.json", good);
  ASSERT_EQ(client.Get(kQuery)->body, good);

  // Apart from the cases about the version itself and the empty file, the texts claim 1.0.2, so a
  // wrongly accepted one would differ from the 1.0.1 expected.
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"not JSON", R"({"_version":"1.0.2",)"},
      {"not an object", "[1,2]"},
      {"a null property", R"({"_version":"1.0.2","tap_sleep":null})"},
      {"an empty array", R"({"_version":"1.0.2","speed":[]})"},
      {"an object without value or values", R"({"_version":"1.0.2","speed":{"isSticky":true}})"},
      {"no version", R"({"tap_sleep":0.3})"},
      {"a version that is not one", R"({"_version":"one","tap_sleep":0.3})"},
      {"nested too deep", R"({"_version":"1.0.2","_c":)" + std::string(200, '[') + std::string(200, ']') + "}"},
      {"empty", ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    // A fresh capture for each case, made before the file changes, so an error logged for an
    // earlier case cannot satisfy this one.
    testsupport::LogCapture log;
    dev.dir.Write("config.json", b.text);
    const auto r = client.Get(kQuery);
    ASSERT_TRUE(r);
    // The game sees no failure: the refusal shows only in the log.
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, good);
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "still serving version 1.0.1"));
  }
  // A missing file is refused the same way.
  std::filesystem::remove(dev.dir / "config.json");
  EXPECT_EQ(client.Get(kQuery)->body, good);

  // A valid document is picked up after all those refusals. Its tap_sleep is an object with
  // values, the form whose absence made one of the cases above bad.
  const std::string next = R"({"_version":"1.0.3","tap_sleep":{"values":[{"value":0.2,"weight":1}]}})";
  dev.dir.Write("config.json", next);
  EXPECT_EQ(client.Get(kQuery)->body, next);
}

// Every game has its own document: named apps, and a folder whose NAME.json
// is app NAME, found when first asked for; a name that is not a path segment
// never becomes a file name.
TEST(ConfigEndpoint, ServesEachAppItsOwnDocument) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "apps");
  dir.Write("brimple.json", RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  dir.Write("apps/hello-zembralib.json",
            RunningDevServer::ReadFile(SourceDir() + "/examples/hello-zembralib/assets/helloDefaults.json"));
  // A valid document one level above the apps folder. If a name with dots were joined to that
  // folder, this file would be found and served, so the 404s below are owed to the name and not to
  // a missing file.
  dir.Write("secret.json", R"({"_version":"9.9.9","x":1})");
  auto catalog = devserver::ConfigCatalog::OneApp("brimple", dir / "brimple.json");
  catalog->AddFolder(dir / "apps");
  std::vector<std::string> loaded;
  // Records which apps get loaded from here on. It writes through a reference, so the list has to
  // live as long as requests can load documents.
  catalog->OnLoad([&](const std::string& app, devserver::ConfigDocument&) { loaded.push_back(app); });
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore((dir / "beacons.sqlite").string());
  devserver::DevServer server({"127.0.0.1", 0, catalog, store, "XX"});
  // Port 0 lets the system choose a free port, so the real number is known only after the start.
  server.Start();
  httplib::Client client("127.0.0.1", server.port());

  EXPECT_EQ(client.Get("/brimple/config.json")->body, dir.Read("brimple.json"));
  EXPECT_EQ(client.Get("/hello-zembralib/config.json?system=hello-zembralib")->body,
            dir.Read("apps/hello-zembralib.json"));
  // A second request for the same app, this time without a query: the path alone decides, and the
  // document is not loaded again.
  EXPECT_EQ(client.Get("/hello-zembralib/config.json")->status, 200);
  EXPECT_EQ(loaded, std::vector<std::string>{"hello-zembralib"});  // loaded once, when first asked
  // In the first traversal path the slash is encoded, so it appears only after decoding, and the
  // check has to hold for the decoded name. The last path names no app at all.
  for (const char* path : {"/nobody/config.json", "/..%2Fsecret/config.json", "/../secret/config.json",
                           "/apps/../secret/config.json", "/.hidden/config.json", "/config.json"}) {
    const auto r = client.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
  EXPECT_EQ(client.Post("/hello-zembralib/config.json", "", "text/plain")->status, 405);

  // A damaged document dropped in is refused with one line, and served
  // once it is fixed.
  dir.Write("apps/late.json", R"({"_version": )");
  {
    testsupport::LogCapture log;
    // This app never had a good version to fall back on, so the answer is 404 and not an older
    // document.
    EXPECT_EQ(client.Get("/late/config.json")->status, 404);
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "not serving app late"));
  }
  dir.Write("apps/late.json", R"({"_version":"2.0.0","rounds":{"values":[{"value":4,"weight":1}]}})");
  // Both writes can fall within one tick of the file system's clock. Moving the time 5 seconds
  // ahead makes the change visible to a comparison of timestamps.
  std::filesystem::last_write_time(dir / "apps/late.json",
                                   std::filesystem::last_write_time(dir / "apps/late.json") + std::chrono::seconds(5));
  EXPECT_EQ(client.Get("/late/config.json")->status, 200);
  // Apps found on request are listed beside the one given by name, including the one that was
  // refused at first.
  EXPECT_EQ(catalog->Apps(), (std::vector<std::string>{"brimple", "hello-zembralib", "late"}));
  server.Stop();
}

TEST(ConfigEndpoint, AnInvalidDocumentAtStartIsAnError) {
  testsupport::TempDir dir;
  dir.Write("bad.json", R"({"_version":"1.0.0","x":null})");
  // Caught by hand because the message matters: it must name the file and the reason.
  try {
    devserver::ConfigDocument document(dir / "bad.json");
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.json is not valid: Unsupported property type in config: Null"),
              std::string::npos)
        << e.what();
  }
  // At the start there is no earlier version to serve, so a missing file throws as well, whereas a
  // running server keeps going.
  EXPECT_THROW(devserver::ConfigDocument(dir / "missing.json"), std::runtime_error);
}

TEST(DevServerOptions, ParsesEveryOptionAndNamesTheWrongOne) {
  // Mixes the two spellings, a value as the next argument and a value after an equals sign; both
  // must work for the same option.
  const auto o = devserver::ParseDevServerOptions(
      {"--port", "9000", "--bind=0.0.0.0", "--config", "c.json", "--db", "postgresql://u@h/db", "--country", "de",
       "--log-level", "debug", "--dashboard-token-file", "token.txt", "--max-connections-per-address", "0",
       "--trusted-proxy", "10.0.0.2", "--trusted-proxy=::1", "--app", "hello=h.json", "--config-dir=apps"});
  EXPECT_EQ(o.apps, (std::vector<std::pair<std::string, std::string>>{{"hello", "h.json"}}));
  EXPECT_EQ(o.configDirs, std::vector<std::string>{"apps"});
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_EQ(o.config, "c.json");
  EXPECT_EQ(o.db, "postgresql://u@h/db");
  // Given as "de" and stored in capitals.
  EXPECT_EQ(o.country, "DE");
  EXPECT_EQ(o.logLevel, "debug");
  EXPECT_EQ(o.dashboardTokenFile, "token.txt");
  // Zero is accepted as a value of its own and not replaced by the default of 64 checked below.
  EXPECT_EQ(o.maxConnectionsPerAddress, 0u);
  // The option was given twice, and the values add up in order; the later one does not replace the
  // first.
  EXPECT_EQ(o.trustedProxies, (std::vector<std::string>{"10.0.0.2", "::1"}));
  const auto defaults = devserver::ParseDevServerOptions({});
  EXPECT_EQ(defaults.maxConnectionsPerAddress, 64u);
  EXPECT_EQ(defaults.port, 8080);
  EXPECT_EQ(defaults.bind, "127.0.0.1");
  EXPECT_EQ(defaults.country, "XX");

  // Each entry pairs arguments with a text the error must contain: usually the option itself, but
  // for a token on the command line the place where it belongs. Port 80000 is a number above the
  // limit of 65535, and -1 must be refused instead of wrapping to a huge unsigned count.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } bad[] = {{{"--port", "80000"}, "--port"},   {{"--port", "x"}, "--port"},     {{"--country", "DEU"}, "--country"},
             {{"--log-level", "loud"}, "--log-level"}, {{"--db"}, "--db"}, {{"--verbose"}, "--verbose"},
             {{"--max-connections-per-address", "-1"}, "--max-connections-per-address"},
             {{"--trusted-proxy", "proxy.example.com"}, "--trusted-proxy"},
             {{"--app", "h.json"}, "--app"}, {{"--app", "../x=h.json"}, "--app"}, {{"--config-dir="}, "--config-dir"},
             // Never on the command line, where /proc shows it to every user.
             {{"--dashboard-token", "x"}, "BRIMPLE_DASHBOARD_TOKEN"}, {{"--dashboard-token=x"}, "--dashboard-token-file"}};
  for (const auto& b : bad) {
    try {
      devserver::ParseDevServerOptions(b.args);
      // Not fatal, so the remaining entries are still tried. An exception of another type is not
      // caught here and fails the test.
      ADD_FAILURE() << "accepted " << b.named;
    } catch (const devserver::OptionsError& e) {
      EXPECT_NE(e.message.find(b.named), std::string::npos) << e.message;
    }
  }
}

}  // namespace
}  // namespace devtest
