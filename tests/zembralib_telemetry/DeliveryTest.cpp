// How a batch is delivered: what each answer of the logging endpoint means,
// Retry-After in its forms, the backoff's bounds, and the poster against a
// real server on 127.0.0.1 (the request as sent, redirects not followed,
// error answers, a hang, a refused connection, an answer over the cap, and
// one connection kept for many posts).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "tests/support/LoopbackPort.h"
#include "zembralib/telemetry/delivery/BeaconPoster.h"
#include "zembralib/telemetry/delivery/DeliveryPolicy.h"

namespace telemetrytest {
namespace {

using std::chrono::milliseconds;
using zembra::BeaconPoster;
using zembra::ClassifyPost;
using zembra::DeliveryAction;
using zembra::PostResult;

// Turns an action into text so that a failed comparison prints a word, not a number. The switch
// has no default, which lets a compiler warn when an enumerator is added without a name here; the
// "?" after it is reached only by a value outside the four cases.
const char* Name(DeliveryAction action) {
  switch (action) {
    case DeliveryAction::Confirmed:
      return "Confirmed";
    case DeliveryAction::Retry:
      return "Retry";
    case DeliveryAction::Split:
      return "Split";
    case DeliveryAction::Refuse:
      return "Refuse";
  }
  return "?";
}

// Builds the result of an exchange that finished. It leaves curlCode and timedOut at their
// defaults, so ClassifyPost has to decide by the status, the body and the two header values.
PostResult Answer(long status, std::string body = "", std::string retryAfter = "", std::string location = "") {
  PostResult result;
  result.status = status;
  result.body = std::move(body);
  result.retryAfter = std::move(retryAfter);
  result.location = std::move(location);
  return result;
}

// Leaves the body empty next to the flag, the same shape the poster returns for an oversized
// answer in AnAnswerOverTheCapIsNotRead.
PostResult TooLarge(long status) {
  PostResult result = Answer(status);
  result.bodyTooLarge = true;
  return result;
}

// Builds the result of an exchange that broke down before an answer came. The status is left at
// its default, and timedOut is derived from the code so that the two cannot contradict each other
// in a test case.
PostResult Failure(int curlCode, std::string text) {
  PostResult result;
  result.curlCode = curlCode;
  result.curlError = std::move(text);
  result.timedOut = curlCode == CURLE_OPERATION_TIMEDOUT;
  return result;
}

// ---------------------------------------------------------------- policy

TEST(DeliveryPolicyTest, EachAnswerGetsItsAction) {
  // Well-formed JSON, 65 arrays one inside the other, so that only the depth can make the answer
  // unacceptable, not the syntax.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  // A valid JSON string of 65,536 characters and two quotes, 65,538 bytes in all. Its bodyTooLarge
  // flag stays unset, so the classification itself has to notice the size.
  const std::string overCap = "\"" + std::string(64 * 1024, 'x') + "\"";
  // `beacons` is the size of the batch that was posted, which decides between Refuse and Split for
  // the same status. `reasonHas` needs to occur only somewhere in the reason. An empty
  // `retryAfter` means that no usable wait was given, which is different from a wait of 0 ms.
  struct Case {
    const char* what;
    PostResult result;
    std::size_t beacons;
    DeliveryAction action;
    std::string reasonHas;
    std::optional<milliseconds> retryAfter;
  };
  // A 2xx answer confirms only if its body is blank or acceptable JSON; a login page served with
  // status 200 must not make the batch count as stored. 400, 413 and 422 blame the content: a
  // batch of several is split to find the culprit, and a single beacon is refused. The other
  // statuses and the transport failures keep the batch for a retry. The same pair of inputs with 1
  // and with several beacons shows which rule depends on the size.
  const Case cases[] = {
      {"200 with a JSON receipt", Answer(200, R"({"stored":3,"duplicates":0})"), 3, DeliveryAction::Confirmed,
       "HTTP 200", std::nullopt},
      {"204 with no body", Answer(204), 3, DeliveryAction::Confirmed, "HTTP 204", std::nullopt},
      {"200 with a blank body", Answer(200, " \r\n\t"), 1, DeliveryAction::Confirmed, "HTTP 200", std::nullopt},
      {"200 with a byte order mark", Answer(200, "\xEF\xBB\xBF{}"), 1, DeliveryAction::Confirmed, "HTTP 200",
       std::nullopt},
      {"202 with JSON", Answer(202, "{}"), 1, DeliveryAction::Confirmed, "HTTP 202", std::nullopt},
      {"200 with garbage", Answer(200, "stored, thanks"), 3, DeliveryAction::Retry, "HTTP 200, but the answer is not JSON",
       std::nullopt},
      {"200 nested too deep", Answer(200, deep), 3, DeliveryAction::Retry, "nests deeper", std::nullopt},
      {"200 over the receipt cap", Answer(200, overCap), 3, DeliveryAction::Retry, "HTTP 200", std::nullopt},
      {"200 cut off by the poster", TooLarge(200), 3, DeliveryAction::Retry, "over the size cap", std::nullopt},
      {"301 with a Location", Answer(301, "moved", "", "http://new.example/p1"), 3, DeliveryAction::Retry,
       "the logging endpoint answered 301 and moved to http://new.example/p1; a POST is not followed", std::nullopt},
      {"302 without a Location", Answer(302), 3, DeliveryAction::Retry, "answered 302 with no new address",
       std::nullopt},
      {"400 for one beacon", Answer(400, "bad event"), 1, DeliveryAction::Refuse, "HTTP 400 (bad event)",
       std::nullopt},
      {"400 for several", Answer(400), 5, DeliveryAction::Split, "HTTP 400", std::nullopt},
      {"422 for one beacon", Answer(422), 1, DeliveryAction::Refuse, "HTTP 422", std::nullopt},
      {"422 for several", Answer(422), 2, DeliveryAction::Split, "HTTP 422", std::nullopt},
      // The endpoint is not taking beacons: kept whole, whatever the batch's size.
      {"404 for one beacon", Answer(404, "<h1>Not\n  Found</h1>"), 1, DeliveryAction::Retry,
       "HTTP 404 (<h1>Not Found</h1>)", std::nullopt},
      {"404 for several", Answer(404), 5, DeliveryAction::Retry, "HTTP 404", std::nullopt},
      {"401 for one beacon", Answer(401), 1, DeliveryAction::Retry, "HTTP 401", std::nullopt},
      {"403 for one beacon", Answer(403), 1, DeliveryAction::Retry, "HTTP 403", std::nullopt},
      {"405 for one beacon", Answer(405), 1, DeliveryAction::Retry, "HTTP 405", std::nullopt},
      {"409 for one beacon", Answer(409), 1, DeliveryAction::Retry, "HTTP 409", std::nullopt},
      {"301 for one beacon", Answer(301, "", "", "https://new.example/p1"), 1, DeliveryAction::Retry,
       "answered 301 and moved to https://new.example/p1", std::nullopt},
      {"408", Answer(408), 1, DeliveryAction::Retry, "HTTP 408", std::nullopt},
      {"429 for several", Answer(429, "", "0"), 4, DeliveryAction::Retry, "HTTP 429", milliseconds(0)},
      {"200 with a captive portal's page for one beacon", Answer(200, "<html><body>Log in</body></html>"), 1,
       DeliveryAction::Retry, "HTTP 200, but the answer is not JSON", std::nullopt},
      {"413 for one beacon", Answer(413), 1, DeliveryAction::Refuse, "HTTP 413", std::nullopt},
      {"413 for several", Answer(413, "", "2"), 2, DeliveryAction::Split, "HTTP 413", milliseconds(2000)},
      {"429 with Retry-After", Answer(429, "", "7"), 1, DeliveryAction::Retry, "HTTP 429", milliseconds(7000)},
      {"500 with a text body", Answer(500, "database down"), 3, DeliveryAction::Retry, "HTTP 500 (database down)",
       std::nullopt},
      {"500 with a JSON body", Answer(500, R"({"stored":3})"), 3, DeliveryAction::Retry, "HTTP 500", std::nullopt},
      {"503 with a long Retry-After", Answer(503, "", "3600"), 3, DeliveryAction::Retry, "HTTP 503",
       milliseconds(60'000)},
      {"503 with an unreadable Retry-After", Answer(503, "", "later"), 3, DeliveryAction::Retry, "HTTP 503",
       std::nullopt},
      {"a stray 100", Answer(100), 3, DeliveryAction::Retry, "HTTP 100", std::nullopt},
      {"600", Answer(600), 3, DeliveryAction::Retry, "HTTP 600", std::nullopt},
      {"a refused connection", Failure(CURLE_COULDNT_CONNECT, "Couldn't connect to server: Connection refused"), 3,
       DeliveryAction::Retry, "Couldn't connect to server: Connection refused", std::nullopt},
      {"a time-out", Failure(CURLE_OPERATION_TIMEDOUT, "Timeout was reached"), 3, DeliveryAction::Retry,
       "Request timed out", std::nullopt},
  };
  // Milliseconds since 1970. Retry-After can be a date, so the classification takes the current
  // time as an argument; this table uses only seconds or unreadable text, and its expectations do
  // not depend on the value.
  constexpr std::int64_t kNow = 784'111'770'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zembra::DeliveryDecision decision = ClassifyPost(c.result, c.beacons, kNow);
    // Compares the characters of the names; EXPECT_EQ on two const char* would compare addresses.
    EXPECT_STREQ(Name(decision.action), Name(c.action));
    EXPECT_NE(decision.reason.find(c.reasonHas), std::string::npos) << decision.reason;
    EXPECT_EQ(decision.retryAfter, c.retryAfter);
  }
}

TEST(DeliveryPolicyTest, AnErrorAnswerIsQuotedOnOneShortLine) {
  // 528 bytes with a line break near the start, so the quote has to be both flattened and
  // shortened.
  const std::string page = "<html>\r\n<body>" + std::string(500, 'e') + "</body></html>";
  const std::string reason = ClassifyPost(Answer(502, page), 2, 0).reason;
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  EXPECT_EQ(reason.find('\r'), std::string::npos);
  EXPECT_LT(reason.size(), 200u) << reason;
  // The first 16 characters are the status, the opening bracket and "<html>": the quote starts at
  // the beginning of the page, and the cut is made further on.
  EXPECT_EQ(reason.substr(0, 16), "HTTP 502 (<html>");
  // Bytes that are not UTF-8 are not passed on into a log line.
  EXPECT_EQ(ClassifyPost(Answer(500, "caf\xC3\xA9 \xFF\xC3"), 2, 0).reason, "HTTP 500 (caf\xC3\xA9 ?\?)");
}

TEST(DeliveryPolicyTest, RetryAfterInBothFormsCappedAt60Seconds) {
  // 1994-11-06 08:49:30.250 UTC; the dates below are 08:49:37, 6.75 s later.
  constexpr std::int64_t kNow = 784'111'770'250;
  // 2030-01-01 00:00:00 UTC, for the century of two-digit years.
  constexpr std::int64_t k2030 = 1'893'456'000'000;
  struct Case {
    const char* value;
    std::int64_t now;
    std::optional<milliseconds> wait;
  };
  // A date gives the distance from `now`: 08:49:37 minus 08:49:30.250 is 6750 ms. A date already
  // past gives 0, not an empty result, because it was understood. A number too long for 64 bits
  // ends at the cap and does not wrap around. A minus sign is accepted and gives 0, while a plus
  // sign, a fraction or a unit makes the value unreadable. With the clock in 2030, year 79 is 49
  // years ahead and becomes 2079, but 81 would be 51 years ahead and becomes 1981.
  const Case cases[] = {
      {"0", kNow, milliseconds(0)},
      {"7", kNow, milliseconds(7000)},
      {" 7\t", kNow, milliseconds(7000)},
      {"60", kNow, milliseconds(60'000)},
      {"61", kNow, milliseconds(60'000)},
      {"3600", kNow, milliseconds(60'000)},
      {"99999999999999999999999999", kNow, milliseconds(60'000)},
      {"-5", kNow, milliseconds(0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNow, milliseconds(6750)},
      {"sun, 06 nov 1994 08:49:37 gmt", kNow, milliseconds(6750)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNow, milliseconds(6750)},
      {"Sun Nov  6 08:49:37 1994", kNow, milliseconds(6750)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", kNow, milliseconds(0)},
      {"Sun, 06 Nov 1994 09:49:37 GMT", kNow, milliseconds(60'000)},
      {"Sun, 06 Nov 1984 08:49:37 GMT", kNow, milliseconds(0)},
      {"Tuesday, 01-Jan-30 00:00:05 GMT", k2030, milliseconds(5000)},
      {"Monday, 01-Jan-79 00:00:05 GMT", k2030, milliseconds(60'000)},  // 2079: within 50 years
      {"Monday, 01-Jan-81 00:00:05 GMT", k2030, milliseconds(0)},       // 1981, not 2081
      {"", kNow, std::nullopt},
      {"  ", kNow, std::nullopt},
      {"soon", kNow, std::nullopt},
      {"1.5", kNow, std::nullopt},
      {"5s", kNow, std::nullopt},
      {"+5", kNow, std::nullopt},
      {"-", kNow, std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", kNow, std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", kNow, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 PST", kNow, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT and more", kNow, std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", kNow, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Retry-After: ") + c.value);
    EXPECT_EQ(zembra::ParseRetryAfter(c.value, c.now), c.wait);
  }
}

// The wait is the larger of Retry-After and the backoff: a Retry-After of 0
// or a date in the past (a client clock ahead of the server's) never makes
// it shorter, and the backoff still doubles failure after failure.
TEST(DeliveryPolicyTest, RetryAfterNeverShortensTheBackoff) {
  constexpr std::int64_t kNow = 784'111'770'250;  // 1994-11-06 08:49:30.250 UTC
  // Each of these gives either a wait of 0 or none at all, so the backoff alone must decide the
  // result.
  const char* shortening[] = {"0", "-3", "Sun, 06 Nov 1994 08:49:00 GMT", "Sun, 06 Nov 1984 08:49:37 GMT",
                              "Sunday, 06-Nov-94 08:00:00 GMT", "later", ""};
  // A fixed seed, so a failure comes back with the same draws on the next run.
  std::mt19937_64 random(5);
  for (const char* value : shortening) {
    SCOPED_TRACE(std::string("Retry-After: ") + value);
    // Goes through ClassifyPost, not straight to the parser, so that the value handed to RetryWait
    // is the one a real 503 answer would produce.
    const auto retryAfter = zembra::ClassifyPost(Answer(503, "", value), 3, kNow).retryAfter;
    milliseconds previousLow{0};
    for (int failures = 1; failures <= 9; ++failures) {
      // Drawn once and given to both functions: with the same bits the jitter is the same, and the
      // two waits can be compared for equality.
      const std::uint64_t bits = random();
      const milliseconds wait = zembra::RetryWait(retryAfter, failures, bits);
      EXPECT_EQ(wait, zembra::BackoffDelay(failures, bits)) << failures;
      // The low end of the jittered range doubles up to the cap.
      const milliseconds low = zembra::RetryWait(retryAfter, failures, 0);
      // With bits of 0 the waits run 500, 1000, 2000 and so on to 16,000 ms. The next doubling
      // would be 32,000, but half of the 60 s cap is 30,000, hence the min. The first round
      // compares with 0 and only sets the starting value.
      EXPECT_GE(low, std::min(previousLow * 2, milliseconds(30'000)));
      previousLow = low;
    }
  }
  // A longer Retry-After is kept, within the cap.
  EXPECT_EQ(zembra::RetryWait(milliseconds(7000), 1, 0), milliseconds(7000));
  // After six failures the step is 32 s and its low end 16 s, which is longer than the 7 s the
  // server asked for, so the backoff wins.
  EXPECT_EQ(zembra::RetryWait(milliseconds(7000), 6, 0), milliseconds(16'000));
  // Both inputs are at their upper end here; the larger of the two still does not pass 60 s.
  EXPECT_EQ(zembra::RetryWait(milliseconds(60'000), 9, ~0ull), milliseconds(60'000));
}

TEST(DeliveryPolicyTest, BackoffGrowsFromOneSecondToTheCapWithJitterAndNeverZero) {
  std::mt19937_64 random(17);
  for (int failures = 1; failures <= 40; ++failures) {
    SCOPED_TRACE("after " + std::to_string(failures) + " failures");
    // 1 s, 2 s, 4 s, ... 32 s, then 60 s: the wait is drawn in [step / 2, step].
    const std::int64_t step = std::min<std::int64_t>(std::int64_t{1000} << std::min(failures - 1, 6), 60'000);
    // Starting values that the first draw replaces in both directions.
    std::int64_t low = LLONG_MAX, high = 0;
    // The extremes are put in by hand: bits of 0 must give exactly step / 2, which the check on
    // `low` relies on and which random draws might miss.
    std::vector<std::uint64_t> draws = {0, 1, std::numeric_limits<std::uint64_t>::max()};
    for (int i = 0; i < 2000; ++i) draws.push_back(random());
    for (const std::uint64_t bits : draws) {
      const std::int64_t wait = zembra::BackoffDelay(failures, bits).count();
      // ASSERT and not EXPECT: the first bad draw ends the test, where EXPECT could print
      // thousands of failures.
      ASSERT_GE(wait, step / 2);
      ASSERT_LE(wait, step);
      ASSERT_GT(wait, 0);
      ASSERT_LE(wait, 60'000);
      low = std::min(low, wait);
      high = std::max(high, wait);
    }
    // Spread over the whole jittered half, not one value.
    EXPECT_EQ(low, step / 2);
    // Some draw has to land in the top twentieth of the step, above 950 ms for a step of 1000. A
    // jitter that used only the lower part of its range would fail here.
    EXPECT_GT(high, step - step / 20);
  }
  EXPECT_EQ(zembra::BackoffDelay(1, 0), milliseconds(500));
  EXPECT_EQ(zembra::BackoffDelay(2, 0), milliseconds(1000));
  // The seventh step would be 64 s and is capped at 60 s; its half is 30 s.
  EXPECT_EQ(zembra::BackoffDelay(7, 0), milliseconds(30'000));
  // A failure count used directly as a shift width would be undefined behaviour at this size, so
  // the exponent must be limited before the shift.
  EXPECT_LE(zembra::BackoffDelay(INT_MAX, std::numeric_limits<std::uint64_t>::max()), milliseconds(60'000));
  // With no failure there is nothing to wait for, whatever the random bits are.
  EXPECT_EQ(zembra::BackoffDelay(0, 12345), milliseconds(0));
}

// ---------------------------------------------------------------- poster

// A logging endpoint on 127.0.0.1 with one path per kind of answer. It
// records every request, with the client's port, so a test can tell how
// many connections the posts used.
class AnswerServer {
 public:
  // `expect` tells whether an Expect header came with the request. `remotePort` is the client's
  // port, which stays the same for as long as one connection is reused.
  struct Seen {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    bool expect = false;
    int remotePort = 0;
  };

  // Registers the routes first, then binds, then starts the listening thread, and returns only
  // when the server is running, so a test can post at once. The handlers capture `this` and run on
  // the server's threads, so whatever they share with the test goes through mutex_.
  AnswerServer() {
    server_.Post("/receipt", [this](const httplib::Request& request, httplib::Response& response) {
      // Recorded before the answer is filled in, as in the other handlers: once the client has its
      // answer, the request is in the list, and a test can check it without waiting.
      Record(request);
      response.set_content(R"({"stored":1})", "application/json");
    });
    server_.Post("/empty", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      response.status = 204;
    });
    server_.Post("/moved", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      response.status = 301;
      // An upper-case name, because header names are case-insensitive and the poster has to find
      // this one however it is written.
      response.set_header("LOCATION", Url("/elsewhere"));
      response.set_content("moved", "text/plain");
    });
    // Registered for GET as well as POST, since clients that follow a 301 commonly turn a POST
    // into a GET. Either way of following would show up in the records.
    const auto elsewhere = [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      response.set_content("{}", "application/json");
    };
    server_.Get("/elsewhere", elsewhere);
    server_.Post("/elsewhere", elsewhere);
    server_.Post("/broken", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      response.status = 500;
      response.set_content("database down", "text/plain");
    });
    server_.Post("/busy", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      response.status = 429;
      response.set_header("retry-after", "7");
    });
    // Answers only when the server stops (or after a minute).
    server_.Post("/hang", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      // Taken only after Record has returned: Record locks the same mutex, which is not recursive.
      // The wait releases it, so other requests can be recorded while this one hangs.
      std::unique_lock lock(mutex_);
      // The predicate covers a spurious wake-up and also a stop that was signalled before the wait
      // began.
      stopped_.wait_for(lock, std::chrono::seconds(60), [&] { return stopping_; });
      ++hangsAnswered_;
      response.set_content("{}", "application/json");
    });
    // A JSON string of `bytes` bytes in all, with a length, or chunked.
    server_.Post("/sized", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      // `bytes` must be a number of at least 2, because the two quotes are subtracted from it
      // below and a smaller value would wrap around. For 1024 the string holds 1022 x and two
      // quotes.
      const std::size_t bytes = std::stoul(request.get_param_value("bytes"));
      const std::string text = "\"" + std::string(bytes - 2, 'x') + "\"";
      if (request.get_param_value("chunked") != "1") {
        response.set_content(text, "application/json");
        return;
      }
      // The text is captured by value because the provider is called after this handler has
      // returned. Each call sends at most 256 bytes from `offset`, and a call at the end closes
      // the body. With no Content-Length, the client learns the size only by counting what
      // arrives.
      response.set_chunked_content_provider("application/json", [text](std::size_t offset, httplib::DataSink& sink) {
        if (offset < text.size()) {
          sink.write(text.data() + offset, std::min<std::size_t>(256, text.size() - offset));
        } else {
          sink.done();
        }
        // True keeps the transfer going; the end is signalled by done(), not by this value.
        return true;
      });
    });
    // Far above the number of posts in a test, so the server does not close a connection by itself
    // and spoil the count of connections.
    server_.set_keep_alive_max_count(1000);
    server_.set_tcp_nodelay(true);
    // The system picks a free port, so test runs side by side do not collide. It is stored before
    // the thread starts, so no handler can read it unset.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  // The order matters. Hanging handlers are released first, because the listening thread waits for
  // its workers and the join could otherwise last until the minute is over. The flag is set under
  // the mutex so that a handler about to wait cannot miss it. The join comes last, before the
  // members used by the handlers are destroyed.
  ~AnswerServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Returns a copy made under the lock, so a test can go through it while handlers add more.
  std::vector<Seen> Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Locks through Requests(), so it must not be called with mutex_ held.
  std::size_t RequestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const Seen& seen : Requests()) n += seen.path == path ? 1 : 0;
    return n;
  }
  std::size_t HangsAnswered() const {
    std::lock_guard lock(mutex_);
    return hangsAnswered_;
  }
  // Counts the different client ports among the recorded requests: five posts over one connection
  // share one port and give 1. A connection that never carried a request is not counted.
  std::size_t Connections() const {
    std::set<int> ports;
    for (const Seen& seen : Requests()) ports.insert(seen.remotePort);
    return ports.size();
  }

 private:
  void Record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type"),
                     request.has_header("Expect"), request.remote_port});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards stopping_, seen_ and hangsAnswered_. It is mutable so that the const readers can lock
  // it.
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<Seen> seen_;
  std::size_t hangsAnswered_ = 0;
};

class BeaconPosterTest : public ::testing::Test {
 protected:
  // Far more than any answer of a loopback server takes, however busy the machine.
  static constexpr std::int32_t kLimitMs = 30000;
  // GoogleTest builds a new fixture for each test, so the records start empty and the expected
  // counts are those of one test alone.
  AnswerServer server;
};

TEST_F(BeaconPosterTest, PostsTheBodyAsJsonAsItIsAndReadsTheReceipt) {
  BeaconPoster poster;
  // Large enough that curl would otherwise ask for "100 Continue" first.
  const std::string body = R"({"beacons":[")" + std::string(2 * 1024 * 1024, 'b') + R"("],"x":"é"})";
  const PostResult result = poster.Post(server.Url("/receipt"), body, kLimitMs);
  EXPECT_EQ(result.curlCode, CURLE_OK);
  EXPECT_EQ(result.curlError, "");
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, R"({"stored":1})");
  EXPECT_EQ(ClassifyPost(result, 1, 0).action, DeliveryAction::Confirmed);

  const PostResult empty = poster.Post(server.Url("/empty"), "{}", kLimitMs);
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(ClassifyPost(empty, 1, 0).action, DeliveryAction::Confirmed);

  const auto requests = server.Requests();
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].contentType, "application/json; charset=utf-8");
  EXPECT_FALSE(requests[0].expect);
  // Compared inside EXPECT_TRUE so that a mismatch prints only the size and not two texts of 2
  // MiB. The é in the body shows that multi-byte characters arrive untouched.
  EXPECT_TRUE(requests[0].body == body) << "the body arrived changed (" << requests[0].body.size() << " bytes)";
  EXPECT_EQ(requests[1].body, "{}");
}

TEST_F(BeaconPosterTest, KeepsOneConnectionForManyPosts) {
  BeaconPoster poster;
  // Mixes answers with a body, without one and with error statuses: none of them may make the
  // poster drop the connection.
  for (const char* path : {"/receipt", "/empty", "/broken", "/busy", "/receipt"}) {
    poster.Post(server.Url(path), R"({"beacons":[]})", kLimitMs);
  }
  // Checked first, since a count of one connection would also be reached if only one post had
  // arrived.
  ASSERT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(server.Connections(), 1u);
}

TEST_F(BeaconPosterTest, NeverFollowsARedirect) {
  BeaconPoster poster;
  const PostResult result = poster.Post(server.Url("/moved"), R"({"beacons":[]})", kLimitMs);
  EXPECT_EQ(result.curlCode, CURLE_OK);
  EXPECT_EQ(result.status, 301);
  EXPECT_EQ(result.location, server.Url("/elsewhere"));
  // Covers both methods, as /elsewhere records GET and POST alike.
  EXPECT_EQ(server.RequestsTo("/elsewhere"), 0u);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "POST");

  // The redirect is a Retry and not a Refuse: the batch is kept, and the reason names the new
  // address for whoever reads the log.
  const auto decision = ClassifyPost(result, 4, 0);
  EXPECT_EQ(decision.action, DeliveryAction::Retry);
  EXPECT_NE(decision.reason.find("moved to " + server.Url("/elsewhere")), std::string::npos) << decision.reason;
}

TEST_F(BeaconPosterTest, ErrorAnswersComeBackWithTheirBodyAndRetryAfter) {
  BeaconPoster poster;
  const PostResult broken = poster.Post(server.Url("/broken"), "{}", kLimitMs);
  EXPECT_EQ(broken.curlCode, CURLE_OK);
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "database down");
  EXPECT_EQ(broken.retryAfter, "");
  const auto brokenDecision = ClassifyPost(broken, 2, 0);
  EXPECT_EQ(brokenDecision.action, DeliveryAction::Retry);
  EXPECT_EQ(brokenDecision.reason, "HTTP 500 (database down)");

  const PostResult busy = poster.Post(server.Url("/busy"), "{}", kLimitMs);
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.retryAfter, "7");  // sent as "retry-after"
  EXPECT_EQ(busy.location, "");
  const auto busyDecision = ClassifyPost(busy, 2, 0);
  EXPECT_EQ(busyDecision.action, DeliveryAction::Retry);
  EXPECT_EQ(busyDecision.retryAfter, milliseconds(7000));
}

// The server answers only after the poster has given up.
TEST_F(BeaconPosterTest, TheTimeLimitEndsAHangingPostAndThePosterCarriesOn) {
  BeaconPoster poster;
  const auto start = std::chrono::steady_clock::now();
  const PostResult hung = poster.Post(server.Url("/hang"), "{}", 300);
  // The 10 ms below the limit leave room for the two sides rounding time differently.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));  // not before its limit
  EXPECT_TRUE(hung.timedOut);
  EXPECT_EQ(hung.curlCode, CURLE_OPERATION_TIMEDOUT);
  // No status line arrived, so there is no HTTP status to report.
  EXPECT_EQ(hung.status, 0);
  // The handler is released only by the server's destructor or after its minute, so 0 proves that
  // the post ended by its own limit.
  EXPECT_EQ(server.HangsAnswered(), 0u) << "the poster waited for the answer";
  EXPECT_EQ(ClassifyPost(hung, 2, 0).reason, "Request timed out");

  // The same poster is used again: a timed-out transfer must not spoil the next one.
  EXPECT_EQ(poster.Post(server.Url("/empty"), "{}", kLimitMs).status, 204);
  // A limit already spent sends nothing.
  const PostResult spent = poster.Post(server.Url("/empty"), "{}", 0);
  // In libcurl a time-out of 0 means no limit at all, so a spent limit has to be caught before it
  // is passed on. The count below is still 1, from the post just above.
  EXPECT_TRUE(spent.timedOut);
  EXPECT_EQ(server.RequestsTo("/empty"), 1u);
}

TEST_F(BeaconPosterTest, ARefusedConnectionGivesCurlsReason) {
  BeaconPoster poster;
  const PostResult result =
      poster.Post(testsupport::ClosedLoopbackUrl("/p1"), "{}", kLimitMs);
  EXPECT_EQ(result.curlCode, CURLE_COULDNT_CONNECT);
  // A refusal is reported at once by the system and must not be taken for a time-out, although
  // both end in a Retry.
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.curlError.find("Couldn't connect to server"), std::string::npos) << result.curlError;
  const auto decision = ClassifyPost(result, 2, 0);
  EXPECT_EQ(decision.action, DeliveryAction::Retry);
  // For a transport failure the reason is curl's text unchanged, with no HTTP part.
  EXPECT_EQ(decision.reason, result.curlError);
}

TEST_F(BeaconPosterTest, AnAnswerOverTheCapIsNotRead) {
  // The argument is the cap in bytes for the body of an answer.
  BeaconPoster poster(1024);
  const PostResult atCap = poster.Post(server.Url("/sized?bytes=1024"), "{}", kLimitMs);
  EXPECT_EQ(atCap.status, 200);
  // The cap is inclusive: exactly 1024 bytes are still read in full.
  EXPECT_EQ(atCap.body.size(), 1024u);
  EXPECT_FALSE(atCap.bodyTooLarge);
  // One byte over with a declared length, then a chunked answer without one: the poster has to
  // notice the size from the header or by counting.
  for (const char* path : {"/sized?bytes=1025", "/sized?bytes=100000&chunked=1"}) {
    SCOPED_TRACE(path);
    const PostResult over = poster.Post(server.Url(path), "{}", kLimitMs);
    // Stopping the read is the poster's own decision, so it shows as bodyTooLarge and not as a
    // curl error. The part already received is dropped, so half a receipt is never parsed.
    EXPECT_EQ(over.curlCode, CURLE_OK);
    EXPECT_EQ(over.status, 200);
    EXPECT_TRUE(over.bodyTooLarge);
    EXPECT_EQ(over.body, "");
    EXPECT_EQ(ClassifyPost(over, 2, 0).action, DeliveryAction::Retry);
  }
  // The poster stays usable after it has broken off an answer.
  EXPECT_EQ(poster.Post(server.Url("/empty"), "{}", kLimitMs).status, 204);
}

TEST_F(BeaconPosterTest, OnlyHttpAndHttpsAreAllowed) {
  BeaconPoster poster;
  // The ftp address is the test server's own port: nothing else is reached, allowed or not.
  for (const std::string& url : {std::string("file:///etc/hostname"), "ftp" + server.Url("/p1").substr(4)}) {
    SCOPED_TRACE(url);
    const PostResult result = poster.Post(url, "{}", kLimitMs);
    // Refused by the scheme alone, before any transfer: no file is read into the body and no
    // status is set.
    EXPECT_EQ(result.curlCode, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.body, "");
  }
}

}  // namespace
}  // namespace telemetrytest
