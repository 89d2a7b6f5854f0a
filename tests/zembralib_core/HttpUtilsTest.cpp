#include "tests/support/FreePort.h"
#include "zembralib/core/HttpUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "tests/zembralib_core/TestHttpServer.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using nlohmann::ordered_json;
using zembra::HttpMethod;
using zembra::HttpUtils;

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
    server_.server().Get("/text", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("hello, not json", "text/plain");
    });
    server_.server().Get("/kilobyte", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(1000, 'x'), "text/plain");
    });
    server_.server().Get("/deep", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
    });
    server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
      response.status = 204;
    });
    server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      server_.WaitUntilReleased(std::chrono::seconds(10));
      response.set_content("{}", "application/json");
    });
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
  EXPECT_EQ(json["body"], R"({"b":1,"a":null})");
}

TEST_F(HttpUtilsTest, PostWithoutContentSendsNoContentType) {
  const auto seen = HttpUtils::HttpReq<ordered_json>(server_.Url("/echo"), HttpMethod::Post).Get();
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["content_type"], "");
}

TEST_F(HttpUtilsTest, AFailureStatusIsReadLikeSuccess) {
  const auto parsed = HttpUtils::HttpReq<ordered_json>(server_.Url("/fail")).Get();
  EXPECT_EQ(parsed, (ordered_json{{"error", "boom"}, {"code", 7}}));
  EXPECT_EQ(HttpUtils::HttpReq<std::string>(server_.Url("/fail")).Get(), R"({"error":"boom","code":7})");
  EXPECT_NO_THROW(HttpUtils::HttpReq(server_.Url("/fail")).Get());
}

TEST_F(HttpUtilsTest, ParsedFormsOfAnEmptyAndANonJsonBody) {
  EXPECT_TRUE(HttpUtils::HttpReq<ordered_json>(server_.Url("/empty")).Get().is_null());
  EXPECT_FALSE(HttpUtils::HttpReq<std::optional<Score>>(server_.Url("/empty")).Get().has_value());
  EXPECT_NO_THROW(HttpUtils::HttpReq(server_.Url("/empty")).Get());
  // The form without a result still parses, so plain text fails it.
  EXPECT_THROW(HttpUtils::HttpReq(server_.Url("/text")).Get(), nlohmann::json::parse_error);
  EXPECT_EQ(HttpUtils::HttpReq<std::string>(server_.Url("/text")).Get(), "hello, not json");
}

// A caller that knows how large its answer can be caps the response, and a
// body nested past the limit of outside JSON is refused, not parsed.
TEST_F(HttpUtilsTest, ResponseCapAndNestingLimit) {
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
  EXPECT_THROW(HttpUtils::HttpReq<ordered_json>(server_.Url("/deep")).Get(), engine::InvalidDataError);
}

TEST_F(HttpUtilsTest, ASlowServerFailsWithRequestTimedOutAndTheHandleIsReleased) {
  const auto start = std::chrono::steady_clock::now();
  auto request = HttpUtils::HttpReq<std::string>(server_.Url("/slow"), std::nullopt, {}, 150);
  try {
    request.Get();
    FAIL() << "the request should have timed out";
  } catch (const engine::TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Request timed out");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(140));
  EXPECT_LT(elapsed, std::chrono::seconds(5));  // well before the handler would answer
  EXPECT_EQ(HttpUtils::LiveRequestCount(), 0u);
  server_.ReleaseSlowHandlers();
}

TEST_F(HttpUtilsTest, ManyRequestsRunAtOnce) {
  // Ten slow requests in flight together: each would take the handler's
  // whole wait, but all finish once the handlers are released.
  std::vector<engine::Task<std::string>> requests;
  for (int i = 0; i < 10; ++i) requests.push_back(HttpUtils::HttpReq<std::string>(server_.Url("/slow"), {}, {}, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto& request : requests) EXPECT_FALSE(request.IsCompleted());
  server_.ReleaseSlowHandlers();
  for (auto& request : requests) EXPECT_EQ(request.Get(), "{}");
}

TEST(HttpUtilsErrors, ClientFailuresArePassedOnUnchanged) {
  // Nothing listens on port 1 of the loopback interface. (The task outlives
  // the handler: the error it holds is then never freed under our reads.)
  auto refused = HttpUtils::HttpReq<std::string>(testsupport::ClosedLoopbackUrl("/x"));
  try {
    refused.Get();
    FAIL();
  } catch (const zembra::HttpRequestError& e) {
    EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos) << e.what();
  }
  // Only http and https: no file reading through a configured address.
  EXPECT_THROW(HttpUtils::HttpReq<std::string>("file:///etc/passwd").Get(), zembra::HttpRequestError);
  EXPECT_EQ(HttpUtils::LiveRequestCount(), 0u);
}

TEST(HttpUtilsErrors, HeadersThatWouldSplitTheRequestAreRefused) {
  const std::vector<zembra::HttpHeaders> bad = {
      {{"X-Evil", {"a\r\nInjected: 1"}}},
      {{"Bad Name", {"x"}}},
      {{"X-Nul", {std::string("a\0b", 3)}}},
  };
  for (const auto& headers : bad) {
    EXPECT_THROW(HttpUtils::HttpReq<std::string>(testsupport::ClosedLoopbackUrl("/"), {}, {}, 1000, headers).Get(),
                 engine::FormatError);
  }
  EXPECT_THROW(
      HttpUtils::HttpReq<std::string>(testsupport::ClosedLoopbackUrl("/"), {}, {}, 1000, zembra::HttpHeaders{{"Content-Type", {"x"}}})
          .Get(),
      engine::InvalidOperationError);
}

TEST(HttpUtilsHeaders, HeadersAreSentInOrderWithAllTheirValues) {
  zcoretest::RawHeadServer raw("ok");
  const zembra::HttpHeaders headers = {
      {"X-Zulu", {"1"}},
      {"X-Alpha", {"a", "b"}},
      {"X-Mike", {"m"}},
  };
  EXPECT_EQ(HttpUtils::HttpReq<std::string>(raw.Url("/h"), HttpMethod::Get, {}, 5000, headers).Get(), "ok");
  ASSERT_EQ(raw.heads().size(), 1u);
  const std::string head = raw.heads()[0];
  const auto zulu = head.find("X-Zulu: 1\r\n");
  const auto alpha = head.find("X-Alpha: a, b\r\n");
  const auto mike = head.find("X-Mike: m");
  ASSERT_NE(zulu, std::string::npos) << head;
  ASSERT_NE(alpha, std::string::npos) << head;
  ASSERT_NE(mike, std::string::npos) << head;
  EXPECT_LT(zulu, alpha);
  EXPECT_LT(alpha, mike);
  EXPECT_EQ(head.rfind("GET /h HTTP/1.1", 0), 0u) << head;
}

}  // namespace
