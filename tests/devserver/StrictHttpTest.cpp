// Requests whose head a proxy in front could read otherwise than the
// collector does (a request-smuggling pattern) are refused with 400 at
// once, even with a body that is a valid batch, and nothing is stored.
#include <gtest/gtest.h>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

using namespace std::chrono_literals;

struct MalformedHead {
  const char* name;
  std::string head;  // request line and headers, without the blank line
  std::string expect = "HTTP/1.1 400";
  std::string blankLine = "\r\n\r\n";  // what ends the head
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

TEST(StrictHttp, EachMalformedHeadIsRefusedAtOnceAndItsBodyNotStored) {
  RunningDevServer dev;
  const std::string body = Batch({{.record_num = 1}, {.record_num = 2}});
  const std::string n = std::to_string(body.size());
  const std::string good = "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " + n;
  const std::vector<MalformedHead> cases = {
      {"space before the colon of Transfer-Encoding",
       good + "\r\nTransfer-Encoding : chunked"},
      {"space before the colon of Content-Length",
       "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length : " + n},
      {"tab before the colon", good + "\r\nX-Note\t: 1"},
      {"a separator in a header name", good + "\r\nX(Note): 1"},
      {"a header name that is empty after folding whitespace", good + "\r\n : 1"},
      {"every line ending in a bare LF", Replace(good, "\r\n", "\n"), "HTTP/1.1 400", "\n\n"},
      {"the head ending in bare LFs", good, "HTTP/1.1 400", "\n\n"},
      {"one line ending in a bare LF", good + "\nX-Note: 1"},
      {"a CR inside a line", good + "\r\nX-Note: a\rb"},
      {"obsolete line folding", good + "\r\nX-Note: first\r\n  folded"},
      {"folding with a tab", good + "\r\nX-Note: first\r\n\tfolded"},
      {"a NUL in a header value", good + "\r\nX-Note: a" + std::string(1, '\0') + "b"},
      {"two Content-Length headers that disagree", good + "\r\nContent-Length: " + std::to_string(body.size() + 1)},
      {"two Content-Length headers that disagree, in other case", good + "\r\ncontent-length: 1"},
      {"a Content-Length list that disagrees", Replace(good, "Content-Length: " + n, "Content-Length: " + n + ", 7")},
      {"a method that is not a token", Replace(good, "POST /p1", "PO(ST /p1")},
      {"a head over 16 kB sent in one piece", good + "\r\nX-Padding: " + std::string(17 * 1024, 'x'), "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection stays open after the request: only the server's
    // verdict, not the client's end of the input, ends the exchange. A
    // server that waited for more would answer 408 after its time-out.
    const std::string answer = RawExchange(dev.server->port(), c.head + c.blankLine + body, 60s);
    EXPECT_EQ(answer.rfind(c.expect, 0), 0u) << answer;
  }
  dev.store->RollUp();
  EXPECT_EQ(dev.store->CountBeacons(), 0);

  // The same body in a well-formed request is a batch that is stored.
  const std::string answer = RawExchange(dev.server->port(), good + "\r\nConnection: close\r\n\r\n" + body, 60s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  dev.store->RollUp();
  EXPECT_EQ(dev.store->CountBeacons(), 2);
}

}  // namespace
}  // namespace devtest
