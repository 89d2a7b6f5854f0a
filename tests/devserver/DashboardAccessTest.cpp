// Off loopback the readers' paths need the studio's token, while the game's
// endpoints stay open to anyone; on loopback nothing needs it.
#include <gtest/gtest.h>

#include "tests/devserver/BatchFixture.h"
#include "tools/devserver/http/DashboardAccess.h"

namespace devtest {
namespace {

constexpr const char* kToken = "s3cret-Token_42-of-the-studio";

// A server on every address (so off loopback), reached by the test through
// 127.0.0.1.
std::unique_ptr<devserver::DevServer> OpenServer(RunningDevServer& dev) {
  devserver::DevServer::Settings settings{"0.0.0.0", 0, dev.config, dev.store, "XX"};
  settings.dashboardToken = kToken;
  auto server = std::make_unique<devserver::DevServer>(settings);
  server->Start();
  return server;
}

TEST(DashboardAccess, OffLoopbackTheReadersPathsNeedTheTokenAndTheGamesDoNot) {
  RunningDevServer dev;
  auto server = OpenServer(dev);
  httplib::Client client("127.0.0.1", server->port());
  // The game's endpoints, and the health check.
  EXPECT_EQ(client.Post("/p1", Batch({{}}), "application/json")->status, 200);
  EXPECT_EQ(client.Get("/brimple/config.json")->status, 200);
  EXPECT_EQ(client.Get("/")->status, 200);
  EXPECT_EQ(client.Get("/healthz")->status, 200);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 401},
      {"a wrong bearer token", {{"Authorization", "Bearer s3cret-Token_43"}}, 401},
      {"a prefix of the token", {{"Authorization", "Bearer s3cret"}}, 401},
      {"the token and more", {{"Authorization", std::string("Bearer ") + kToken + "x"}}, 401},
      {"an empty bearer token", {{"Authorization", "Bearer "}}, 401},
      {"the token as Basic", {{"Authorization", std::string("Basic ") + kToken}}, 401},
      {"a wrong cookie", {{"Cookie", "a=b; brimple_dashboard_token=nope"}}, 401},
      {"the bearer token", {{"Authorization", std::string("Bearer ") + kToken}}, 200},
      // The scheme's name is case-insensitive (RFC 7235), the token is not.
      {"the bearer token, the scheme in lower case", {{"Authorization", std::string("bearer ") + kToken}}, 200},
      {"the bearer token, the scheme in capitals", {{"Authorization", std::string("BEARER ") + kToken}}, 200},
      {"the token in other case", {{"Authorization", std::string("Bearer S3CRET-TOKEN_42-OF-THE-STUDIO")}}, 401},
      {"the cookie", {{"Cookie", std::string("a=b; brimple_dashboard_token=") + kToken}}, 200},
  };
  for (const char* path : {"/dashboard", "/dashboard.js", "/metrics"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path) + " with " + c.what);
      const auto r = client.Get(path, c.headers);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      if (c.status == 401) {
        EXPECT_NE(r->body.find(R"({"error":)"), std::string::npos) << r->body;
        EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Bearer", 0), 0u);
      }
    }
  }
  // /api/… is guarded before it is routed: without the token nothing says
  // which paths exist.
  EXPECT_EQ(client.Get("/api/anything")->status, 401);
  EXPECT_EQ(client.Get("/api/anything", {{"Authorization", std::string("Bearer ") + kToken}})->status, 404);
  // Deleting an installation is a reader's path too.
  EXPECT_EQ(client.Delete("/api/installations/Desktop__PC__dev-1")->status, 401);
  EXPECT_EQ(client.Delete("/api/installations/Desktop__PC__dev-1", {{"Authorization", std::string("Bearer ") + kToken}})
                ->status,
            200);

  // A browser presents it once in the address and keeps it in a cookie its
  // scripts cannot read.
  const auto first = client.Get(std::string("/dashboard?token=") + kToken);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind(std::string("brimple_dashboard_token=") + kToken + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_EQ(client.Get("/dashboard?token=wrong")->status, 401);
  server->Stop();
}

TEST(DashboardAccess, OffLoopbackWithoutATokenTheServerDoesNotStart) {
  RunningDevServer dev;
  try {
    devserver::DevServer server({"0.0.0.0", 0, dev.config, dev.store, "XX"});
    ADD_FAILURE() << "a server off loopback started without a token";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("BRIMPLE_DASHBOARD_TOKEN"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // On loopback, as before: no token, and the dashboard open.
  EXPECT_EQ(dev.Client().Get("/dashboard")->status, 200);
  EXPECT_EQ(dev.Client().Get("/metrics")->status, 200);
}

// A token short enough to guess is refused where it is given: in the
// environment, in a file, in the server's settings.
TEST(DashboardAccess, ATokenShorterThan16BytesIsRefused) {
  for (const std::string& token : {std::string("x"), std::string("fifteen-bytes-1")}) {
    SCOPED_TRACE(token);
    try {
      devserver::CheckToken(token, "BRIMPLE_DASHBOARD_TOKEN");
      ADD_FAILURE() << "a short token was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("at least 16"), std::string::npos) << e.what();
    }
    RunningDevServer dev;
    devserver::DevServer::Settings settings{"0.0.0.0", 0, dev.config, dev.store, "XX"};
    settings.dashboardToken = token;
    EXPECT_THROW(devserver::DevServer server(settings), std::runtime_error);
  }
  EXPECT_NO_THROW(devserver::CheckToken("sixteen-bytes-ok", "BRIMPLE_DASHBOARD_TOKEN"));
}

TEST(DashboardAccess, LoopbackAddressesAndTokenComparison) {
  for (const char* bind : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(devserver::IsLoopbackAddress(bind)) << bind;
  }
  for (const char* bind : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "::ffff:10.0.0.1", "localhost.example.com"}) {
    EXPECT_FALSE(devserver::IsLoopbackAddress(bind)) << bind;
  }
  EXPECT_TRUE(devserver::TokensEqual("abc", "abc"));
  for (const std::string& other : {std::string(""), std::string("ab"), std::string("abd"), std::string("abcabc"),
                                  std::string("abc\0", 4)}) {
    EXPECT_FALSE(devserver::TokensEqual("abc", other)) << other;
  }
  EXPECT_FALSE(devserver::TokensEqual("", ""));
}

}  // namespace
}  // namespace devtest
