/*
 * Checks the HTTP client against real servers on the loopback address. A request starts when
 * HttpReq is called and ends in Get, which returns the body as text, as parsed JSON, as a record
 * or not at all, or throws the error that stopped it. The first fixture's routes produce each kind
 * of answer, and the second pairs a TLS server with a plain one to follow redirects between them.
 * Several tests end by asking LiveRequestCount for zero, since a request has to give up its handle
 * on failure too.
 */
#include "tests/support/LoopbackPort.h"
#include "zembralib/core/HttpUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TestCertificate.h"
#include "zembralib/engine/core/Errors.h"
#include "tests/zembralib_core/TestHttpServer.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using nlohmann::ordered_json;
using zembra::HttpMethod;
using zembra::HttpUtils;

// A small record to send and to parse. Members ties each JSON key to its field, and the order of
// the pairs is the key order in the body: Score{"ann", 12} is sent as {"player":"ann","score":12}.
struct Score {
  std::string player;
  int score = 0;
  static constexpr auto Members() {
    return std::make_tuple(zembra::MemberOf("player", &Score::player), zembra::MemberOf("score", &Score::score));
  }
};

// Every request is answered with what the server saw of it.
class HttpUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A header that was not sent is echoed as an empty text, which is how a test can see that
    // Content-Type was absent.
    auto echo = [](const httplib::Request& request, httplib::Response& response) {
      ordered_json seen;
      seen["method"] = request.method;
      seen["body"] = request.body;
      seen["content_type"] = request.get_header_value("Content-Type");
      seen["x_custom"] = request.get_header_value("X-Custom");
      response.set_content(seen.dump(), "application/json");
    };
    server_.server().Get("/echo", echo);
    server_.server().Post("/echo", echo);
    server_.server().Put("/echo", echo);
    server_.server().Get("/fail", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content(R"({"error":"boom","code":7})", "application/json");
    });
    // Any status, with a JSON body that would read as a document.
    server_.server().Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      // The status is the number captured from the path, so /status/404 answers 404.
      response.status = std::stoi(request.matches[1]);
      response.set_content(R"({"_version":"9.0.0"})", "application/json");
    });
    server_.server().Get("/text", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("hello, not json", "text/plain");
    });
    // Exactly 1000 bytes, so that caps of 1000 and 999 fall on either side of the limit.
    server_.server().Get("/kilobyte", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(1000, 'x'), "text/plain");
    });
    // The brackets balance, so this is well-formed JSON and only its depth of 100000 can be the
    // ground for refusing it.
    server_.server().Get("/deep", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
    });
    server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
      response.status = 204;
    });
    // The handler holds its answer until the test releases it. The limit of 60 seconds keeps a
    // test that never does so from blocking forever.
    server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      server_.WaitUntilReleased(std::chrono::seconds(60));
      response.set_content("{}", "application/json");
    });
    // The routes are all registered before the server starts to answer.
    server_.Start();
  }

  zcoretest::TestHttpServer server_;
};

TEST_F(HttpUtilsTest, DefaultIsGetAndTheBodyComesBackAsText) {
  const std::string text = HttpUtils::HttpReq<std::string>(server_.Url("/echo")).Get();
  const auto seen = ordered_json::parse(text);
  EXPECT_EQ(seen["method"], "GET");
  EXPECT_EQ(seen["body"], "");
}

// The type of the content picks the Content-Type: a string goes out as plain text with its bytes
// unchanged, here a line break and a two-byte UTF-8 letter, while records and JSON values go out
// as JSON.
TEST_F(HttpUtilsTest, TextAndRecordBodiesCarryTheirContentTypes) {
  const auto text =
      HttpUtils::HttpReq<ordered_json>(server_.Url("/echo"), HttpMethod::Post, std::string("a b\n\xC3\xA5")).Get();
  EXPECT_EQ(text["method"], "POST");
  EXPECT_EQ(text["body"], "a b\n\xC3\xA5");
  EXPECT_EQ(text["content_type"], "text/plain; charset=utf-8");

  const auto record = HttpUtils::HttpReq<ordered_json>(server_.Url("/echo"), HttpMethod::Put, Score{"ann", 12}).Get();
  EXPECT_EQ(record["method"], "PUT");
  EXPECT_EQ(record["body"], R"({"player":"ann","score":12})");
  EXPECT_EQ(record["content_type"], "application/json; charset=utf-8");

  const auto json = HttpUtils::HttpReq<ordered_json>(server_.Url("/echo"), HttpMethod::Post,
                                                     ordered_json{{"b", 1}, {"a", nullptr}})
                        .Get();
  // The keys keep the order in which they were given, b before a, and a null member is written
  // rather than dropped.
  EXPECT_EQ(json["body"], R"({"b":1,"a":null})");
}

TEST_F(HttpUtilsTest, PostWithoutContentSendsNoContentType) {
  const auto seen = HttpUtils::HttpReq<ordered_json>(server_.Url("/echo"), HttpMethod::Post).Get();
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["content_type"], "");
}

// Only a 2xx answer is a document: any other status fails every form of
// the request with the status named, whatever the body holds.
TEST_F(HttpUtilsTest, OnlyA2xxAnswerIsADocument) {
  struct Case {
    const char* path;
    long status;
  };
  // The 302 here carries no Location, so there is nothing to follow and the status itself is
  // judged. The 304 and 600 show that the rule is the 2xx range, not merely the absence of a 4xx
  // or 5xx.
  const Case cases[] = {{"/fail", 500}, {"/status/404", 404}, {"/status/304", 304}, {"/status/302", 302},
                        {"/status/401", 401}, {"/status/600", 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The three forms are text, parsed JSON and no result. All are started before the first Get,
    // and they live outside the try block so that a caught error still has its owner while it is
    // read.
    auto text = HttpUtils::HttpReq<std::string>(server_.Url(c.path));
    auto parsed = HttpUtils::HttpReq<ordered_json>(server_.Url(c.path));
    auto plain = HttpUtils::HttpReq(server_.Url(c.path));
    try {
      text.Get();
      ADD_FAILURE() << "a " << c.status << " answer was taken for a document";
    } catch (const zembra::HttpStatusError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(std::string(e.what()), "The server answered HTTP " + std::to_string(c.status));
    }
    EXPECT_THROW(parsed.Get(), zembra::HttpStatusError);
    EXPECT_THROW(plain.Get(), zembra::HttpStatusError);
  }
  // A 204 is within 2xx, so it succeeds, and its empty body parses to a null value.
  EXPECT_TRUE(HttpUtils::HttpReq<ordered_json>(server_.Url("/empty")).Get().is_null());  // 204
  EXPECT_EQ(HttpUtils::LiveRequestCount(), 0u);
}

TEST_F(HttpUtilsTest, ParsedFormsOfAnEmptyAndANonJsonBody) {
  EXPECT_TRUE(HttpUtils::HttpReq<ordered_json>(server_.Url("/empty")).Get().is_null());
  // A record has no null of its own, so std::optional is what lets an empty body come back as
  // nothing.
  EXPECT_FALSE(HttpUtils::HttpReq<std::optional<Score>>(server_.Url("/empty")).Get().has_value());
  EXPECT_NO_THROW(HttpUtils::HttpReq(server_.Url("/empty")).Get());
  // The form without a result still parses, so plain text fails it.
  EXPECT_THROW(HttpUtils::HttpReq(server_.Url("/text")).Get(), nlohmann::json::parse_error);
  EXPECT_EQ(HttpUtils::HttpReq<std::string>(server_.Url("/text")).Get(), "hello, not json");
}

// A caller that knows how large its answer can be caps the response, and a
// body nested past the limit of outside JSON is refused, not parsed.
TEST_F(HttpUtilsTest, ResponseCapAndNestingLimit) {
  // The cap is the last argument and is inclusive: 1000 bytes pass under a cap of 1000, and the
  // same body fails below under 999.
  EXPECT_EQ(HttpUtils::HttpReq<std::string>(server_.Url("/kilobyte"), HttpMethod::Get, {}, 5000, std::nullopt, 1000)
                .Get()
                .size(),
            1000u);
  // The task outlives the handler, so its error is never freed under our reads.
  auto overCap = HttpUtils::HttpReq<std::string>(server_.Url("/kilobyte"), HttpMethod::Get, {}, 5000, std::nullopt, 999);
  try {
    overCap.Get();
    ADD_FAILURE() << "a body over its cap was accepted";
  } catch (const zembra::HttpRequestError& e) {
    EXPECT_STREQ(e.what(), "The response body is larger than 999 bytes");
  }
  // The depth has an error type of its own, InvalidDataError, apart from the parse_error that
  // malformed text gives.
  EXPECT_THROW(HttpUtils::HttpReq<ordered_json>(server_.Url("/deep")).Get(), engine::InvalidDataError);
}

// The server answers only after the client has given up: the request
// fails while its handler still holds the answer back.
TEST_F(HttpUtilsTest, ASlowServerFailsWithRequestTimedOutAndTheHandleIsReleased) {
  // The clock starts before the request is made, so the time measured cannot come out shorter than
  // the request's own wait.
  const auto start = std::chrono::steady_clock::now();
  auto request = HttpUtils::HttpReq<std::string>(server_.Url("/slow"), std::nullopt, {}, 150);
  try {
    request.Get();
    FAIL() << "the request should have timed out";
  } catch (const engine::TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Request timed out");
  }
  // The limit is 150 ms; the check allows 10 ms less for differences between clocks and timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));  // not before its limit
  EXPECT_EQ(server_.GoneOn(), 0) << "the handler answered before the client gave up";
  EXPECT_EQ(HttpUtils::LiveRequestCount(), 0u);
  // Lets the held handler finish now instead of waiting out its 60 seconds.
  server_.ReleaseSlowHandlers();
}

TEST_F(HttpUtilsTest, ManyRequestsRunAtOnce) {
  // Ten slow requests in flight together: all ten handlers hold their
  // answers at the same time, and all finish once released.
  std::vector<engine::Task<std::string>> requests;
  // The limit of 60000 ms is twice the 30 seconds that the test waits for all ten to be held, so
  // no request times out meanwhile.
  for (int i = 0; i < 10; ++i) requests.push_back(HttpUtils::HttpReq<std::string>(server_.Url("/slow"), {}, {}, 60000));
  // Requests sent one after another could never get here: the first would not finish before the
  // release, so the count would stay at 1.
  ASSERT_TRUE(server_.WaitUntilHolding(10, std::chrono::seconds(30))) << server_.Holding() << " of 10 in flight";
  for (auto& request : requests) EXPECT_FALSE(request.IsCompleted());
  server_.ReleaseSlowHandlers();
  for (auto& request : requests) EXPECT_EQ(request.Get(), "{}");
}

TEST(HttpUtilsErrors, ClientFailuresArePassedOnUnchanged) {
  // Nothing listens on the held closed port. (The task outlives the
  // handler: the error it holds is then never freed under our reads.)
  auto refused = HttpUtils::HttpReq<std::string>(testsupport::ClosedLoopbackUrl("/x"));
  try {
    refused.Get();
    FAIL();
  } catch (const zembra::HttpRequestError& e) {
    // Only a fragment is compared, because the rest of the text is the client's own wording.
    EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos) << e.what();
  }
  // Only http and https: no file reading through a configured address.
  EXPECT_THROW(HttpUtils::HttpReq<std::string>("file:///etc/passwd").Get(), zembra::HttpRequestError);
  EXPECT_EQ(HttpUtils::LiveRequestCount(), 0u);
}

TEST(HttpUtilsErrors, HeadersThatWouldSplitTheRequestAreRefused) {
  // A line break in a value would end the header and begin another one, a space is not allowed in
  // a name, and a NUL may not stand in a value. The length of 3 is needed there, since a string
  // built from the bare literal would stop at the NUL and hold only "a".
  const std::vector<zembra::HttpHeaders> bad = {
      {{"X-Evil", {"a\r\nInjected: 1"}}},
      {{"Bad Name", {"x"}}},
      {{"X-Nul", {std::string("a\0b", 3)}}},
  };
  for (const auto& headers : bad) {
    // The port is closed, so a request that went out would fail with HttpRequestError. A
    // FormatError shows that the headers are checked first.
    EXPECT_THROW(HttpUtils::HttpReq<std::string>(testsupport::ClosedLoopbackUrl("/"), {}, {}, 1000, headers).Get(),
                 engine::FormatError);
  }
  // This header is well formed, so the error is another one: Content-Type is not accepted through
  // the header list here.
  EXPECT_THROW(
      HttpUtils::HttpReq<std::string>(testsupport::ClosedLoopbackUrl("/"), {}, {}, 1000, zembra::HttpHeaders{{"Content-Type", {"x"}}})
          .Get(),
      engine::InvalidOperationError);
}

// The server keeps the head of the request as raw text, so that order and spelling can be judged
// from the characters sent.
TEST(HttpUtilsHeaders, HeadersAreSentInOrderWithAllTheirValues) {
  zcoretest::RawHeadServer raw("ok");
  // The names are out of alphabetical order, so a client that sorted them would fail the
  // comparisons below.
  const zembra::HttpHeaders headers = {
      {"X-Zulu", {"1"}},
      {"X-Alpha", {"a", "b"}},
      {"X-Mike", {"m"}},
  };
  EXPECT_EQ(HttpUtils::HttpReq<std::string>(raw.Url("/h"), HttpMethod::Get, {}, 5000, headers).Get(), "ok");
  ASSERT_EQ(raw.heads().size(), 1u);
  const std::string head = raw.heads()[0];
  const auto zulu = head.find("X-Zulu: 1\r\n");
  // Several values of one header travel in a single line, joined with a comma and a space.
  const auto alpha = head.find("X-Alpha: a, b\r\n");
  const auto mike = head.find("X-Mike: m");
  ASSERT_NE(zulu, std::string::npos) << head;
  ASSERT_NE(alpha, std::string::npos) << head;
  // The positions have to be checked first: npos is the largest size value, so a missing X-Mike
  // would pass the comparison "alpha before mike".
  ASSERT_NE(mike, std::string::npos) << head;
  EXPECT_LT(zulu, alpha);
  EXPECT_LT(alpha, mike);
  EXPECT_EQ(head.rfind("GET /h HTTP/1.1", 0), 0u) << head;
}

}  // namespace

// A TLS server with a certificate made now, trusted through the CA setting,
// and a plain one beside it: redirects may go up to https and stay there,
// never down to http, and never to another scheme.
class HttpRedirectTest : public ::testing::Test {
 protected:
  // The order matters: the certificate is trusted and loaded first, then both ports are bound,
  // because the redirect targets contain the port numbers, then the routes are set, and only then
  // do the servers listen.
  void SetUp() override {
    zembra::HttpUtils::SetCaFile(certificate_.CertFile());
    tls_ = std::make_unique<httplib::SSLServer>(certificate_.CertFile().c_str(), certificate_.KeyFile().c_str());
    ASSERT_TRUE(tls_->is_valid());
    // Builds a handler that owns its target address. The body would read as a document, so taking
    // the redirect itself for the answer would show up as a wrong result.
    auto redirect = [](std::string to) {
      return [to = std::move(to)](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", to);
        response.set_content(R"({"_version":"9.0.0"})", "application/json");
      };
    };
    // Builds a handler that notes which server was reached, for example "tls" and "/doc" as
    // "tls/doc". The lock is needed because handlers run on the servers' threads.
    auto document = [this](const char* who) {
      return [this, who](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        reached_.push_back(std::string(who) + request.path);
        response.set_content(R"({"ok":true})", "application/json");
      };
    };
    tlsPort_ = tls_->bind_to_any_port("127.0.0.1");
    plainPort_ = plain_.bind_to_any_port("127.0.0.1");
    const std::string tls = "https://127.0.0.1:" + std::to_string(tlsPort_);
    const std::string plain = "http://127.0.0.1:" + std::to_string(plainPort_);
    tls_->Get("/doc", document("tls"));
    tls_->Get("/down", redirect(plain + "/doc"));
    // The scheme in capitals shows that the comparison of schemes ignores case.
    tls_->Get("/down-shouting", redirect("HTTP://127.0.0.1:" + std::to_string(plainPort_) + "/doc"));
    tls_->Get("/relative", redirect("/doc"));
    tls_->Get("/ftp", redirect("ftp://127.0.0.1/doc"));
    tls_->Get("/file", redirect("file:///etc/passwd"));
    plain_.Get("/doc", document("plain"));
    plain_.Get("/up", redirect(tls + "/doc"));
    // Two hops: up to https, then down again. The rule has to hold at each hop, not only against
    // the address first asked for.
    plain_.Get("/up-then-down", redirect(tls + "/down"));
    for (httplib::Server* server : {static_cast<httplib::Server*>(tls_.get()), &plain_}) {
      // One request per connection, so no idle connection is kept open when the servers are
      // stopped.
      server->set_keep_alive_max_count(1);
      // The call blocks until stop, so each server needs a thread of its own.
      threads_.emplace_back([server] { server->listen_after_bind(); });
      while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Stopping makes the listening calls return, and only then can the joins end. A thread still
  // joinable when destroyed would terminate the program. The CA setting is static and outlives the
  // fixture, so it is reset too.
  void TearDown() override {
    tls_->stop();
    plain_.stop();
    for (auto& thread : threads_) thread.join();
    zembra::HttpUtils::SetCaFile("");
  }

  std::string Tls(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tlsPort_) + path; }
  std::string Plain(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }
  // Returns a copy made under the lock, so a test can compare it while the servers still run.
  std::vector<std::string> Reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }

  testsupport::TestCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> tls_;
  httplib::Server plain_;
  int tlsPort_ = 0;
  int plainPort_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::string> reached_;
};

// Each case names the start address, the expected refusal and the documents reached. An empty list
// for a refused case means that the forbidden target was never asked, not merely that its answer
// was thrown away.
TEST_F(HttpRedirectTest, ARedirectMayGoUpToHttpsButNeverDownNorElsewhere) {
  struct Case {
    std::string url;
    std::string refusal;  // empty: followed to the document
    std::vector<std::string> reached;
  };
  const std::string down = "A redirect from https to http was refused";
  const Case cases[] = {
      {Tls("/doc"), "", {"tls/doc"}},
      {Tls("/relative"), "", {"tls/doc"}},
      {Plain("/up"), "", {"tls/doc"}},
      {Tls("/down"), down, {}},
      {Tls("/down-shouting"), down, {}},
      {Plain("/up-then-down"), down, {}},
      {Tls("/ftp"), "A redirect to a 'ftp:' address was refused: only http and https are allowed", {}},
      {Tls("/file"), "A redirect to a 'file:' address was refused", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    {
      // Emptied for each case, so that the list at the end holds only what this address reached.
      std::lock_guard lock(mutex_);
      reached_.clear();
    }
    auto request = HttpUtils::HttpReq<ordered_json>(c.url);
    if (c.refusal.empty()) {
      EXPECT_EQ(request.Get(), (ordered_json{{"ok", true}}));
    } else {
      try {
        request.Get();
        ADD_FAILURE() << "the redirect was followed";
      } catch (const zembra::HttpRequestError& e) {
        // Only the start of the message is compared; the 'file:' case gives just its opening
        // words.
        EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
      }
    }
    EXPECT_EQ(Reached(), c.reached);
  }
  EXPECT_EQ(HttpUtils::LiveRequestCount(), 0u);
}

// The same address is asked twice, and only the CA setting differs between the two requests.
TEST_F(HttpRedirectTest, AServerIsTrustedOnlyThroughTheCaSetting) {
  EXPECT_EQ(HttpUtils::HttpReq<ordered_json>(Tls("/doc")).Get(), (ordered_json{{"ok", true}}));
  zembra::HttpUtils::SetCaFile("");  // the system's store does not know the test's certificate
  auto untrusted = HttpUtils::HttpReq<ordered_json>(Tls("/doc"));
  EXPECT_THROW(untrusted.Get(), zembra::HttpRequestError);
  // The list still holds one entry, from the first request: the second failed before its path
  // reached a handler.
  EXPECT_EQ(Reached(), std::vector<std::string>{"tls/doc"});
}
