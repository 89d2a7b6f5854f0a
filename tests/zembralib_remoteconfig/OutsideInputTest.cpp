// What comes from outside the program (the fetched document, the files in the
// data folder) is refused whole when it is too large or nested too deeply,
// without crashing and without replacing a good stored copy.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/TestCertificate.h"
#include "tests/zembralib_remoteconfig/RemoteConfigTestSupport.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace remoteconfigtest {
namespace {

using engine::LogType;
using zembra::ConfigOrigin;

std::string Nested(std::size_t levels, const std::string& open, const std::string& close) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + 1);
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// Documents that once overflowed a pool thread's stack on every start, and
// one far beyond the size a settings document may have.
std::vector<std::string> HostileDocuments() {
  const std::string head = R"({"_version": "1.0.9", "title": )";
  return {
      head + R"({"value": )" + Nested(52500, "[", "]") + "}}",
      head + R"({"value": )" + Nested(100000, "{\"a\":", "}") + "}}",
      head + R"({"values": [{"value": )" + Nested(60000, "[", "]") + R"(, "weight": 1}]}})",
      head + "\"" + std::string(2 * 1024 * 1024, 'x') + "\"}",
  };
}

const char* kGoodCache =
    R"({"version":"1.0.5","propSettings":{"title":{"experimentName":"title","isSticky":false,)"
    R"("overrideSticky":true,"propValueSettings":[{"value":"Cached","weight":1.0}]}}})";

TEST_F(RemoteConfigTest, HostileRemoteDocumentIsRefusedAndTheCachedCopyStays) {
  for (const std::string& document : HostileDocuments()) {
    SCOPED_TRACE(document.substr(0, 60));
    WriteData("CachedConfigSettings.json", kGoodCache);
    ConfigServer server;
    server.Serve(document);
    testsupport::LogCapture log;
    const auto config = Run(server.Url());
    EXPECT_TRUE(log.Contains(LogType::Warning, "Failed to load Remote config settings file: A config settings document ") ||
                log.Contains(LogType::Warning, "Failed to load Remote config settings file: The response body is larger "
                                               "than 1048576 bytes"));
    EXPECT_TRUE(config->RemoteConfigLoaded());
    EXPECT_EQ(config->RemoteLoadFeilException(), nullptr);
    EXPECT_EQ(config->GetConfig()->title, "Cached");
    EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Cached);
    EXPECT_EQ(ReadData("CachedConfigSettings.json"), kGoodCache);
  }
}

// A valid, newer document that comes with an error status, or by a
// redirect that would leave https, is no document: one warning names why,
// and the cached copy stays as it was.
TEST_F(RemoteConfigTest, AnErrorStatusOrADowngradingRedirectIsRefusedAndTheCachedCopyStays) {
  const std::string newer = R"({"_version": "9.0.0", "title": "Served"})";
  ConfigServer plain;
  plain.Serve(newer);
  testsupport::TestCertificate certificate;
  httplib::SSLServer tls(certificate.CertFile().c_str(), certificate.KeyFile().c_str());
  tls.Get("/brimple/config.json", [&](const httplib::Request& request, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", plain.Url() + "?" + request.target.substr(request.target.find('?') + 1));
  });
  tls.set_keep_alive_max_count(1);
  const int tlsPort = tls.bind_to_any_port("127.0.0.1");
  std::thread tlsThread([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  zembra::HttpUtils::SetCaFile(certificate.CertFile());

  struct Case {
    const char* what;
    int status;
    std::string url;
    std::string warning;
  };
  const Case cases[] = {
      {"500 with a document", 500, plain.Url(), "Failed to load Remote config settings file: The server answered HTTP 500"},
      {"404 with a document", 404, plain.Url(), "Failed to load Remote config settings file: The server answered HTTP 404"},
      {"302 from https to http", 200, "https://127.0.0.1:" + std::to_string(tlsPort) + "/brimple/config.json",
       "Failed to load Remote config settings file: A redirect from https to http was refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteData("CachedConfigSettings.json", kGoodCache);
    plain.Serve(newer, c.status);
    const int plainRequests = plain.Requests();
    testsupport::LogCapture log;
    const auto config = Run(c.url);
    EXPECT_TRUE(log.Contains(LogType::Warning, c.warning));
    EXPECT_FALSE(log.Contains(LogType::Log, "Successfully loaded Remote config settings file"));
    EXPECT_EQ(config->GetConfig()->title, "Cached");
    EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Cached);
    EXPECT_EQ(ReadData("CachedConfigSettings.json"), kGoodCache);
    // Refused before it was followed: nothing went out in clear.
    if (c.url != plain.Url()) {
      EXPECT_EQ(plain.Requests(), plainRequests);
    }
  }
  zembra::HttpUtils::SetCaFile("");
  tls.stop();
  tlsThread.join();
}

// nlohmann's parser alone takes a NUL byte for the end of the text, so what
// follows one would be ignored: a document with bytes after its end is
// refused whole, fetched or stored.
TEST_F(RemoteConfigTest, BytesAfterTheEndOfADocumentRefuseItWhole) {
  const std::string garbage = std::string(1, '\0') + "garbage";
  WriteData("CachedConfigSettings.json", kGoodCache);
  for (const std::string& tail : {garbage, std::string(" x")}) {
    ConfigServer server;
    server.Serve(std::string(R"({"_version": "9.9.9", "title": "Remote"})") + tail);
    testsupport::LogCapture log;
    const auto config = Run(server.Url());
    EXPECT_TRUE(log.Contains(LogType::Warning, "Failed to load Remote config settings file: "));
    EXPECT_FALSE(log.Contains(LogType::Log, "Successfully loaded Remote config settings file"));
    EXPECT_EQ(config->GetConfig()->title, "Cached");
    EXPECT_EQ(ReadData("CachedConfigSettings.json"), kGoodCache);
  }

  WriteData("CachedConfigSettings.json", kGoodCache + garbage);
  const char* kGoodSticky = R"({"lives":{"value":3,"experimentName":"lives"}})";
  WriteData("StickyConfigValues.json", kGoodSticky + garbage);
  testsupport::LogCapture log;
  const auto config = Run(kUnreachableUrl);
  EXPECT_TRUE(log.Contains(LogType::Error, "Failed to load Cached config settings file: "));
  EXPECT_TRUE(log.Contains(LogType::Error, "Failed to load Sticky config values file "));
  EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Default);
  EXPECT_EQ(config->GetConfig()->title, "Brimple");
}

// A document within its cap whose stored form would not be: the earlier
// cached copy is kept rather than replaced by one the next start refuses.
TEST_F(RemoteConfigTest, CachedCopyTooLargeToReadBackIsNotWritten) {
  WriteData("CachedConfigSettings.json", kGoodCache);
  std::string document = R"({"_version": "1.0.9", "title": "Remote")";
  for (int i = 0; i < 30000; ++i) document += ",\"p" + std::to_string(i) + "\":1";
  document += "}";
  ASSERT_LT(document.size(), zembra::JsonLimits::kDocumentMaxBytes);
  ConfigServer server;
  server.Serve(document);
  testsupport::LogCapture log;
  const auto config = Run(server.Url());
  EXPECT_EQ(config->GetConfig()->title, "Remote");
  EXPECT_TRUE(log.Contains(LogType::Error, "the earlier cached copy is kept"));
  EXPECT_EQ(ReadData("CachedConfigSettings.json"), kGoodCache);
}

// A plain list of values names its experiment after them, so two long texts
// make a sticky entry (value and name) beyond a stored file's cap: the
// earlier sticky values are kept rather than replaced by a file the next
// start refuses whole.
TEST_F(RemoteConfigTest, StickyValuesTooLargeToReadBackAreNotWritten) {
  const char* kGoodSticky = R"({"lives":{"value":3,"experimentName":"lives"}})";
  WriteData("StickyConfigValues.json", kGoodSticky);
  const std::string a(400 * 1024, 'a'), b(400 * 1024, 'b');
  const std::string document = R"({"_version": "1.0.9", "title": [")" + a + R"(", ")" + b + R"("]})";
  ASSERT_LT(document.size(), zembra::JsonLimits::kDocumentMaxBytes);
  ConfigServer server;
  server.Serve(document);
  testsupport::LogCapture log;
  const auto config = Run(server.Url());
  EXPECT_EQ(config->GetConfig()->title.size(), a.size());
  EXPECT_TRUE(log.Contains(LogType::Error, "the earlier sticky values are kept"));
  EXPECT_EQ(ReadData("StickyConfigValues.json"), kGoodSticky);
}

TEST_F(RemoteConfigTest, StoredFilesBeyondTheLimitsAreLeftOut) {
  const std::string deepCache = R"({"version":"1.0.5","propSettings":{"title":{"experimentName":"title",)"
                                R"("isSticky":false,"overrideSticky":true,"propValueSettings":[{"value":)" +
                                Nested(60000, "[", "]") + R"(,"weight":1.0}]}}})";
  const std::string bigCache = std::string(kGoodCache) + std::string(1024 * 1024, ' ');
  for (const std::string& cache : {deepCache, bigCache}) {
    WriteData("CachedConfigSettings.json", cache);
    testsupport::LogCapture log;
    const auto config = Run(kUnreachableUrl);
    EXPECT_TRUE(log.Contains(LogType::Error, "Failed to load Cached config settings file: The cached config settings file "));
    EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Default);
    EXPECT_EQ(config->GetConfig()->title, "Brimple");
  }
  std::filesystem::remove(dir_ / "data" / "CachedConfigSettings.json");

  const std::string deepSticky = R"({"lives": {"value": )" + Nested(60000, "{\"a\":", "}") + "}}";
  const std::string bigSticky = R"({"lives": {"value": ")" + std::string(1024 * 1024, '3') + "\"}}";
  for (const std::string& sticky : {deepSticky, bigSticky}) {
    WriteData("StickyConfigValues.json", sticky);
    testsupport::LogCapture log;
    const auto config = Run(kUnreachableUrl);
    EXPECT_TRUE(log.Contains(LogType::Error, "The sticky config values file "));
    EXPECT_GE(config->GetConfig()->lives, 1);
    // Replaced with this run's values.
    EXPECT_LT(ReadData("StickyConfigValues.json").size(), 1000u);
  }
}

}  // namespace
}  // namespace remoteconfigtest
