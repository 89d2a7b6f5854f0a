#pragma once
// The library's one way onto the network: an asynchronous HTTP request with
// an optional text or JSON body and a hard time-out, giving back the body as
// text or parsed JSON; and the query-string builder.
//
// Requests run on libcurl's multi interface on one worker thread, so any
// number may be in flight without holding a pool thread. Each request gets
// a fresh curl handle; only http and https (verified against the system's
// certificate store, or the CA file set with SetCaFile) are allowed,
// redirects included, and a redirect never leaves https once there. Only a
// 2xx answer is a document: any other status fails the request with
// HttpStatusError.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/core/JsonRecords.h"
#include "zembralib/core/QueryString.h"

namespace zembra {

namespace http_detail {
// What a transfer ended with: the curl worker hands back plain values, and
// the awaiting request turns a failure into its error.
struct HttpOutcome {
  std::string body;
  int curlCode = 0;  // CURLE_OK on success
  long status = 0;   // the final answer's HTTP status; 0 when none arrived
  // Why a redirect was not followed (a downgrade from https, a scheme
  // other than http or https); empty when none was refused.
  std::string refusedRedirect;
  bool cancelled = false;  // the client shut down before the request ended
  bool responseTooLarge = false;
  std::size_t maxResponseBytes = 0;  // the cap it went over, when too large
  std::string detail;  // curl's own description of a failure
};
}  // namespace http_detail

enum class HttpMethod { Get, Post, Put, Delete, Head, Options, Patch, Trace };

// "GET", "POST", ...
const char* ToString(HttpMethod method);

// A request header: a name with one or more values (sent joined by ", ").
struct HttpHeader {
  std::string name;
  std::vector<std::string> values;
};
using HttpHeaders = std::vector<HttpHeader>;

// A failure of the HTTP client itself (address resolution, connection,
// secure channel, an over-large response), with libcurl's code and reason.
struct HttpRequestError : engine::Error {
  HttpRequestError(const std::string& message, int curlCode) : engine::Error(message), curlCode(curlCode) {}
  int curlCode;
};

// An answer that arrived but is no document: its status is not 2xx.
struct HttpStatusError : engine::Error {
  explicit HttpStatusError(long status)
      : engine::Error("The server answered HTTP " + std::to_string(status)), status(status) {}
  long status;
};

// A request body. Text is sent as it is, as "text/plain; charset=utf-8";
// anything else as its JSON, as "application/json; charset=utf-8". A
// default-constructed content means no body.
class HttpContent {
 public:
  HttpContent() = default;
  HttpContent(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
  HttpContent(const char* text) : HttpContent(std::string(text)) {}
  HttpContent(nlohmann::ordered_json json) : kind_(Kind::Json), json_(std::move(json)) {}
  // Records with a member table, maps, vectors, numbers...: sent as JSON.
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string> && !std::is_same_v<T, nlohmann::ordered_json> &&
             !std::is_same_v<T, HttpContent>)
  HttpContent(const T& value) : kind_(Kind::Json), json_(ValueToJson(value)) {}

  // JSON the caller has already written as text (a large document written
  // straight to a string): sent as it is, as "application/json; charset=utf-8".
  static HttpContent JsonText(std::string json) {
    HttpContent content;
    content.kind_ = Kind::JsonText;
    content.text_ = std::move(json);
    return content;
  }

  bool HasBody() const { return kind_ != Kind::None; }
  bool IsText() const { return kind_ == Kind::Text; }
  // The bytes to send (JSON is serialised here; invalid UTF-8 in it throws).
  std::string Body() const { return kind_ == Kind::Json ? json_.dump() : text_; }
  const char* ContentType() const {
    return kind_ == Kind::Text ? "text/plain; charset=utf-8" : "application/json; charset=utf-8";
  }

 private:
  enum class Kind { None, Text, Json, JsonText };
  Kind kind_ = Kind::None;
  std::string text_;
  nlohmann::ordered_json json_;
};

class HttpUtils {
 public:
  static constexpr std::int32_t kDefaultTimeoutMs = 5000;
  // Responses larger than this fail instead of exhausting memory; a caller
  // that knows its answer's size passes a smaller cap (maxResponseBytes).
  static constexpr std::size_t kMaxResponseBytes = 64u * 1024u * 1024u;

  // Sends the request and yields the response body as TResp: std::string
  // gives the text; nlohmann JSON types, records with a member table and
  // other nlohmann-convertible types give it parsed (an empty body gives
  // null, an empty optional, a null pointer or TResp{}), for a 2xx answer
  // only: any other final status fails with HttpStatusError, whatever the
  // body. The time-out (armed before the request is built; -1 means
  // none) fails the task with engine::TimeoutError "Request timed out"; every
  // other failure is passed on unchanged (HttpRequestError, also for a
  // refused redirect,
  // engine::FormatError for a header name or value that is not allowed,
  // nlohmann's parse error for a body that is not JSON).
  template <class TResp>
  static engine::Task<TResp> HttpReq(std::string url, std::optional<HttpMethod> method = std::nullopt,
                                     HttpContent content = {}, std::int32_t timeoutMs = kDefaultTimeoutMs,
                                     std::optional<HttpHeaders> reqHeaders = std::nullopt,
                                     std::size_t maxResponseBytes = kMaxResponseBytes) {
    // One coroutine from start to result: the error, when there is one, is
    // made here and held only by this task.
    HttpOutcome outcome = co_await Start(std::move(url), method.value_or(HttpMethod::Get), std::move(content),
                                         timeoutMs, std::move(reqHeaders), maxResponseBytes);
    std::string body = BodyOrThrow(std::move(outcome));
    if constexpr (std::is_same_v<TResp, std::string>) {
      co_return std::string(WithoutByteOrderMark(body));
    } else {
      co_return ParseBody<TResp>(body);
    }
  }

  // The same without a result: the body is still parsed as JSON, so a body
  // that is not JSON fails this form too.
  static engine::Task<> HttpReq(std::string url, std::optional<HttpMethod> method = std::nullopt,
                                HttpContent content = {}, std::int32_t timeoutMs = kDefaultTimeoutMs);

  // key=escaped value pairs joined by "&" in the map's order; entries whose
  // value is null (an empty optional, a null JSON value, a null char
  // pointer) are skipped; keys are not escaped. Values are written in their
  // text form and escaped with EscapeUrl. An empty map gives "".
  template <class Map>
  static std::string DictionaryToQueryString(const Map& dict) {
    std::string query;
    for (const auto& [key, value] : dict) AppendQueryPair(query, key, QueryValueText(value));
    return query;
  }
  // A general value must be a JSON object (else engine::ArgumentError).
  static std::string DictionaryToQueryString(const nlohmann::ordered_json& dict);

  // Starts libcurl before any thread does. Called by the library's start-up;
  // the first request does it too.
  static void GlobalInit();
  // The file of CA certificates that TLS peers are verified against, in
  // place of the system's store (a test's own CA, a studio's private one);
  // empty restores the system's. Read by every request started after it.
  static void SetCaFile(std::string path);
  static std::string CaFile();

  // The library's clean-up at quit: requests in flight are cancelled (they
  // fail with HttpRequestError), the worker thread is joined, then libcurl
  // is cleaned up. Every request started after it fails at once; none
  // starts a transfer. Call only once every other thread that may start a
  // transfer has stopped.
  static void Shutdown();
  static bool IsShutDown();
  // A new process's client after Shutdown (tests that quit and go on).
  static void ReopenForTesting();

  // Requests whose curl handle is still alive (for tests: every handle is
  // released when its request ends, whichever way).
  static std::size_t LiveRequestCount();

 private:
  using HttpOutcome = http_detail::HttpOutcome;

  // Builds the request on the caller's thread and hands it to the worker.
  // Throws for a request that cannot be built (header, time-out argument).
  static engine::Task<HttpOutcome> Start(std::string url, HttpMethod method, const HttpContent& content,
                                         std::int32_t timeoutMs, std::optional<HttpHeaders> reqHeaders,
                                         std::size_t maxResponseBytes = kMaxResponseBytes);
  // The body, or the request's error: engine::TimeoutError "Request timed
  // out" for the time-out, HttpRequestError for every other failure.
  static std::string BodyOrThrow(HttpOutcome outcome);

  static std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
  }

  // The body as JSON, or null when it is empty (or only white space).
  static nlohmann::ordered_json ParseJsonBody(std::string_view body);

  template <class TResp>
  static TResp ParseBody(std::string_view body) {
    nlohmann::ordered_json json = ParseJsonBody(body);
    if constexpr (std::is_same_v<TResp, nlohmann::ordered_json>) {
      return json;
    } else if constexpr (std::is_same_v<TResp, nlohmann::json>) {
      return nlohmann::json(json);
    } else {
      TResp result{};
      if (!json.is_null() || json_detail::IsOptional<TResp>::value || json_detail::IsSharedPtr<TResp>::value) {
        ValueFromJson(json, result);
      }
      return result;
    }
  }

  static void AppendQueryPair(std::string& query, std::string_view key, const std::optional<std::string>& text);

  template <class V>
  static std::optional<std::string> QueryValueText(const V& value) {
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
      return std::string(value);
    } else if constexpr (std::is_same_v<std::decay_t<V>, const char*> || std::is_same_v<std::decay_t<V>, char*>) {
      return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    } else if constexpr (json_detail::IsOptional<V>::value) {
      return value ? QueryValueText(*value) : std::nullopt;
    } else {
      return ValueTextForm(ValueToJson(value));
    }
  }
};

}  // namespace zembra
