/*
 * Builds HTTP requests on the caller's thread, hands them to the curl worker and turns what comes
 * back into a body or an error. Start checks the arguments, fills an HttpExchange and submits it;
 * WriteBody and ReadHeader then run during the transfer and note on the exchange why they stopped
 * it, and BodyOrThrow reads those notes from the outcome. A mutex-guarded client state records
 * whether libcurl is not started, started or shut down, and holds the CA file path. Shutdown
 * changes that state before it stops the worker, and cleans up libcurl last.
 */
#include "zembralib/core/HttpUtils.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "zembralib/core/CurlMultiWorker.h"
#include "zembralib/core/JsonLimits.h"

namespace zembra {

namespace {

using http_detail::CurlMultiWorker;
using http_detail::HttpExchange;

// Content headers describe the body and come from the content itself.
bool IsContentHeader(std::string_view name) {
  // Folds only the ASCII capitals of the given name, so the names in the list below must be
  // lower-case.
  auto equals = [&](std::string_view other) {
    if (name.size() != other.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char a = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
      if (a != other[i]) return false;
    }
    return true;
  };
  for (const char* header : {"content-type", "content-length", "content-encoding", "content-language",
                             "content-location", "content-md5", "content-range", "content-disposition"}) {
    if (equals(header)) return true;
  }
  return false;
}

// The characters allowed in a header name. Space, colon and control characters are not among them,
// so a name cannot end early or run into its value.
bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  for (const char allowed : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == static_cast<unsigned char>(allowed)) return true;
  }
  return false;
}

// A header line that cannot be split into two by its caller's text.
std::string HeaderLine(const HttpHeader& header) {
  if (header.name.empty()) throw engine::FormatError("A header name cannot be empty");
  for (const char c : header.name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) {
      throw engine::FormatError("The header name '" + header.name + "' contains a character that is not allowed");
    }
  }
  // Refused here because SetMethodAndBody adds the Content-Type line itself and curl derives the
  // length from the body size.
  if (IsContentHeader(header.name)) {
    throw engine::InvalidOperationError("Misused header name '" + header.name +
                                        "': content headers come from the request's content");
  }
  std::string joined;
  for (std::size_t i = 0; i < header.values.size(); ++i) {
    for (const char c : header.values[i]) {
      // A line break would start a new header line, and a NUL would cut the line short, as curl
      // takes it as a C string.
      if (c == '\r' || c == '\n' || c == '\0') {
        throw engine::FormatError("The value of header '" + header.name + "' contains a line break or NUL");
      }
    }
    // The values "a" and "b" give "Name: a, b".
    if (i > 0) joined += ", ";
    joined += header.values[i];
  }
  // "Name;" is curl's way of sending a header with an empty value.
  return joined.empty() ? header.name + ";" : header.name + ": " + joined;
}

void AppendHeader(HttpExchange& exchange, const std::string& line) {
  // On failure curl returns null and leaves the old list as it was. The result is kept apart until
  // checked, so the exchange still owns the old list and frees it.
  curl_slist* grown = curl_slist_append(exchange.headers, line.c_str());
  if (grown == nullptr) throw HttpRequestError("Cannot add the header " + line, CURLE_OUT_OF_MEMORY);
  exchange.headers = grown;
}

// Called by curl for each piece of the body. The cap is checked before the piece is stored, so the
// body never grows past it: with a cap of 10 and 8 bytes held, 2 more fit and 3 more end the
// transfer. The flag matters because curl itself reports only a write error, which BodyOrThrow
// could not tell from others.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<HttpExchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange->responseBody.size() + bytes > exchange->maxResponseBytes) {
    exchange->responseTooLarge = true;
    return 0;  // makes curl stop the transfer
  }
  exchange->responseBody.append(data, bytes);
  return bytes;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The scheme of an absolute URL, lower-cased; empty for a relative one
// (which keeps the scheme of the address it is read against).
std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = Lower(url[i]);
    const bool letter = c >= 'a' && c <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme starts with a letter and goes on with letters, digits, '+', '-' or '.'. In
    // "/go?to=a:b" the first character is already a slash, so the address counts as relative.
    if (!letter && !(i > 0 && other)) return {};  // a path or query with a colon in it
    scheme += c;
  }
  return scheme;
}

// Why the redirect from the hop being read to `location` must not be
// followed, or none when it may.
std::optional<std::string> WhyRedirectRefused(CURL* easy, std::string_view location) {
  const std::string target = SchemeOf(location);
  if (target.empty()) return std::nullopt;  // relative: same scheme
  if (target != "http" && target != "https") {
    return "A redirect to a '" + target + ":' address was refused: only http and https are allowed";
  }
  const char* current = nullptr;
  // The address of the hop whose headers are being read, not of the first request, so a chain that
  // went from http to https is held to https from then on.
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  if (current != nullptr && SchemeOf(current) == "https" && target == "http") {
    return std::string("A redirect from https to http was refused: a request that is encrypted stays encrypted");
  }
  return std::nullopt;
}

// Every header line of every answer, redirect hops included: each hop's
// status, and its Location checked before curl follows it.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<HttpExchange*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  // A status line opens each answer, so the status is started afresh here and does not carry over
  // from the previous hop.
  if (line.substr(0, 5) == "HTTP/") {
    const std::size_t space = line.find(' ');
    exchange->hopStatus = 0;
    if (space != std::string_view::npos) {
      // Reads at most three digits after the first space: in "HTTP/1.1 302 Found" the space is at
      // index 8, and indexes 9 to 11 give 302. It stops at the first character that is no digit.
      for (std::size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        exchange->hopStatus = exchange->hopStatus * 10 + (line[i] - '0');
      }
    }
    return bytes;
  }
  // Location asks for a redirect only in a 3xx answer; in a 201, for instance, it just names the
  // new resource and is let through.
  if (exchange->hopStatus >= 300 && exchange->hopStatus < 400 && StartsWithNoCase(line, "location:")) {
    // Drops the nine characters of "location:". The value is then trimmed of blanks and of the
    // line end that curl passes along.
    line.remove_prefix(9);
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    const std::string_view location =
        first == std::string_view::npos ? std::string_view() : line.substr(first, last - first + 1);
    if (auto why = WhyRedirectRefused(exchange->easy, location)) {
      exchange->refusedRedirect = std::move(*why);
      return 0;  // makes curl end the transfer before it follows
    }
  }
  return bytes;
}

// The process-wide state of the client; the mutex guards both the phase and the CA path. The phase
// goes from NotStarted to Started or ShutDown, and only ReopenForTesting takes it back.
struct ClientState {
  std::mutex mutex;
  enum class Phase { NotStarted, Started, ShutDown } phase = Phase::NotStarted;
  std::string caFile;
};

ClientState& Client() {
  static ClientState* state = new ClientState();  // never destroyed: read until the process ends
  return *state;
}

void SetMethodAndBody(HttpExchange& exchange, HttpMethod method, const HttpContent& content) {
  CURL* easy = exchange.easy;
  if (content.HasBody()) {
    // Kept on the exchange because curl does not copy POSTFIELDS: the bytes must stay in place
    // until the transfer ends. The size is given explicitly, so a body with NUL bytes is sent
    // whole.
    exchange.requestBody = content.Body();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.requestBody.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.requestBody.data());
    AppendHeader(exchange, std::string("Content-Type: ") + content.ContentType());
    // POSTFIELDS makes the request a POST; for other methods this replaces just the method word,
    // so a Put sends "PUT" with the same body.
    if (method != HttpMethod::Post) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, ToString(method));
    return;
  }
  switch (method) {
    case HttpMethod::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Head:
      // Not merely a method name: it also tells curl to expect no body, where a custom "HEAD"
      // would leave it waiting for one.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::Post:
      // An empty body, and no form content type that curl would add by itself.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      // A name with a colon and nothing after it makes curl leave that header out.
      AppendHeader(exchange, "Content-Type:");
      break;
    default:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, ToString(method));
      break;
  }
}

}  // namespace

const char* ToString(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Delete:
      return "DELETE";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Options:
      return "OPTIONS";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Trace:
      return "TRACE";
  }
  return "GET";
}

// Idempotent, and serialised by the client's mutex. A failed start leaves the phase at NotStarted,
// so the next call tries again; after Shutdown the call does nothing, so a late caller does not
// start libcurl anew.
void HttpUtils::GlobalInit() {
  ClientState& client = Client();
  std::lock_guard lock(client.mutex);
  if (client.phase != ClientState::Phase::NotStarted) return;
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw HttpRequestError(std::string("Cannot start libcurl: ") + curl_easy_strerror(code), code);
  client.phase = ClientState::Phase::Started;
}

void HttpUtils::Shutdown() {
  ClientState& client = Client();
  bool started = false;
  {
    std::lock_guard lock(client.mutex);
    if (client.phase == ClientState::Phase::ShutDown) return;
    // Remembered before the phase is overwritten, since the global clean-up must match a
    // successful global start.
    started = client.phase == ClientState::Phase::Started;
    client.phase = ClientState::Phase::ShutDown;  // no request starts a transfer from here on
  }
  // First nothing in flight and no thread of ours inside libcurl, then its
  // clean-up. (Unlocked: the cancelled requests' continuations run on the
  // worker meanwhile and may ask the client's state.)
  CurlMultiWorker::Stop();
  if (started) curl_global_cleanup();
}

bool HttpUtils::IsShutDown() {
  ClientState& client = Client();
  std::lock_guard lock(client.mutex);
  return client.phase == ClientState::Phase::ShutDown;
}

// Does nothing unless the client is shut down. Libcurl is not started here: the phase returns to
// NotStarted, and the next GlobalInit, at the latest from a new worker, does it.
void HttpUtils::ReopenForTesting() {
  ClientState& client = Client();
  {
    std::lock_guard lock(client.mutex);
    if (client.phase != ClientState::Phase::ShutDown) return;
    client.phase = ClientState::Phase::NotStarted;
  }
  // Unlocked: the worker's lock is taken before the client's (a new worker starts libcurl).
  CurlMultiWorker::Restart();
}

void HttpUtils::SetCaFile(std::string path) {
  ClientState& client = Client();
  std::lock_guard lock(client.mutex);
  client.caFile = std::move(path);
}

std::string HttpUtils::CaFile() {
  ClientState& client = Client();
  std::lock_guard lock(client.mutex);
  // Returns a copy made under the lock, so a later SetCaFile does not affect the caller's string.
  return client.caFile;
}

std::size_t HttpUtils::LiveRequestCount() { return CurlMultiWorker::LiveCount(); }

// An ordinary function, not a coroutine: it runs to its end on the caller's thread, and a bad
// argument or header throws straight from the call. Until Submit the unique_ptr owns everything,
// so such a throw also frees the handle and the header list.
engine::Task<HttpUtils::HttpOutcome> HttpUtils::Start(std::string url, HttpMethod method, const HttpContent& content,
                                                      std::int32_t timeoutMs, std::optional<HttpHeaders> reqHeaders,
                                                      std::size_t maxResponseBytes) {
  // The clock starts before the request is built.
  const auto armed = std::chrono::steady_clock::now();
  if (timeoutMs < -1) throw engine::ArgumentError("The time-out must be -1 (none) or at least 0 ms");
  // A zero time-out has expired before anything is sent, so no handle is made. It must not reach
  // curl, where 0 means no limit.
  if (timeoutMs == 0) {
    HttpOutcome expired;
    expired.curlCode = CURLE_OPERATION_TIMEDOUT;
    return engine::Task<HttpOutcome>::FromResult(std::move(expired));
  }
  // Checked before a handle is created. A request that passes here just before a shutdown is still
  // caught by Submit, which cancels it once the worker has been stopped.
  if (IsShutDown()) {
    HttpOutcome cancelled;
    cancelled.curlCode = CURLE_ABORTED_BY_CALLBACK;
    cancelled.cancelled = true;
    return engine::Task<HttpOutcome>::FromResult(std::move(cancelled));
  }

  auto exchange = std::make_unique<HttpExchange>();
  // For -1 the deadline stays empty and curl's own time-out option is never set.
  if (timeoutMs > 0) exchange->deadline = armed + std::chrono::milliseconds(timeoutMs);
  // A caller can lower the cap but not raise it above kMaxResponseBytes.
  exchange->maxResponseBytes = std::min(maxResponseBytes, kMaxResponseBytes);
  CURL* easy = exchange->easy;
  // Curl copies string options such as this one, so the local URL may go when Start returns. The
  // body, the header list and the error buffer are not copied and therefore live on the exchange.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // The same limit for redirects; ReadHeader adds the rule that https may not lead to http, which
  // a list of schemes cannot express.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name, besides being issued by an
  // accepted authority.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const std::string caFile = CaFile(); !caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, exchange.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, exchange.get());
  // A declared length over the cap ends the transfer before any of it is read.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(exchange->maxResponseBytes));

  if (reqHeaders) {
    for (const HttpHeader& header : *reqHeaders) AppendHeader(*exchange, HeaderLine(header));
  }
  SetMethodAndBody(*exchange, method, content);
  // Bodies go at once, without waiting for "100 Continue".
  AppendHeader(*exchange, "Expect:");
  // Set after the last append, so the handle gets the complete list and a list head that is not
  // null.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange->headers);

  // Taken before Submit, which moves the exchange away and may complete and destroy it before
  // returning.
  engine::Task<HttpOutcome> outcome = exchange->completion.GetTask();
  CurlMultiWorker::Submit(std::move(exchange));
  return outcome;
}

// The order of the checks decides which error the caller sees. A refused redirect comes first,
// because curl reports it only as a failed header callback. The size check follows the time-out
// and covers both ways over the cap: a declared length that curl rejects, and a body that
// WriteBody cut off.
std::string HttpUtils::BodyOrThrow(HttpOutcome outcome) {
  const auto code = static_cast<CURLcode>(outcome.curlCode);
  if (!outcome.refusedRedirect.empty()) throw HttpRequestError(outcome.refusedRedirect, CURLE_UNSUPPORTED_PROTOCOL);
  if (outcome.cancelled) throw HttpRequestError("Request cancelled: the HTTP client has shut down", outcome.curlCode);
  if (code == CURLE_OK) {
    // A 204 passes with an empty body; a 304, or a 3xx without a Location to follow, fails.
    if (outcome.status < 200 || outcome.status >= 300) throw HttpStatusError(outcome.status);
    return std::move(outcome.body);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) throw engine::TimeoutError("Request timed out");
  if (outcome.responseTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw HttpRequestError("The response body is larger than " + std::to_string(outcome.maxResponseBytes) + " bytes",
                           outcome.curlCode);
  }
  std::string message = curl_easy_strerror(code);
  // Curl's general text for the code comes first, then the detail from the error buffer, when
  // there is one.
  if (!outcome.detail.empty()) message += ": " + outcome.detail;
  throw HttpRequestError(message, outcome.curlCode);
}

engine::Task<> HttpUtils::HttpReq(std::string url, std::optional<HttpMethod> method, HttpContent content,
                                  std::int32_t timeoutMs) {
  HttpOutcome outcome =
      co_await Start(std::move(url), method.value_or(HttpMethod::Get), content, timeoutMs, std::nullopt);
  // The parsed value is dropped; the call is made for its errors. An empty body passes, as it
  // counts as null.
  ParseJsonBody(BodyOrThrow(std::move(outcome)));
}

nlohmann::ordered_json HttpUtils::ParseJsonBody(std::string_view body) {
  body = WithoutByteOrderMark(body);
  // Caught before the parser, which would reject an empty document. The nullptr becomes a JSON
  // null.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  // Within the nesting limit of outside JSON; callers cap the size.
  return ParseOrderedJson(body, JsonLimits::kDefaultMaxDepth, "The response body");
}

std::string HttpUtils::DictionaryToQueryString(const nlohmann::ordered_json& dict) {
  // Any value that is not an object ends here, arrays and JSON null alike. An empty object passes
  // and gives an empty string.
  if (!dict.is_object()) throw engine::ArgumentError("Value cannot be null. (Parameter 'dict')");
  std::string query;
  for (const auto& [key, value] : dict.items()) AppendQueryPair(query, key, ValueTextForm(value));
  return query;
}

// The separator depends on what the query already holds, so a skipped entry leaves no stray '&': a
// with "1", b without text and c with "x" give "a=1&c=x". An empty text is not skipped; its key
// and '=' are still written.
void HttpUtils::AppendQueryPair(std::string& query, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;  // null values are left out
  if (!query.empty()) query += '&';
  query += key;
  query += '=';
  query += EscapeUrl(*text);
}

}  // namespace zembra
