/*
 * Posts JSON bodies over HTTP with curl and reports the outcome as a PostResult, in a way that
 * another thread can cut short. A poster keeps one easy handle and one multi handle for its whole
 * life; Post sets what differs per request, and Perform drives the transfer while watching the
 * stop flag. To stop a running post, set the flag first and then call WakeAll, which finds the
 * posters through a registry under a mutex. The handles and the answer buffer have no lock, so a
 * poster runs one Post at a time.
 */
#include "zembralib/telemetry/delivery/BeaconPoster.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "zembralib/core/HttpUtils.h"

namespace zembra {

namespace {

// curl may write up to this many bytes into errorBuffer_ and is never told its length, so a
// different constant has to stop the build.
static_assert(CURL_ERROR_SIZE == 256, "the poster's error buffer is sized for curl's");

CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

// The first value of the final answer's header `name` (case-insensitive),
// or "" when it has none.
std::string HeaderValue(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  // Index 0 is the first header of that name, and request -1 is the last request made. The value
  // is copied because curl owns the header only until the handle is used again.
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) return {};
  return header->value != nullptr ? std::string(header->value) : std::string();
}

// The posters alive, so that a stop can wake the one that is posting.
// Never destroyed: the delivery thread may outlive static destruction.
std::mutex& PostersMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
// Touch the list only while holding PostersMutex.
std::vector<BeaconPoster*>& Posters() {
  static auto* posters = new std::vector<BeaconPoster*>();
  return *posters;
}

}  // namespace

// Holding the lock keeps the multi handles valid, since the destructor must take the same lock
// before it frees one. Waking alone ends nothing: Perform looks at its stop flag and polls again
// if it is not set.
void BeaconPoster::WakeAll() {
  std::lock_guard lock(PostersMutex());
  for (BeaconPoster* poster : Posters()) curl_multi_wakeup(static_cast<CURLM*>(poster->multi_));
}

std::size_t BeaconPoster::LiveCount() {
  std::lock_guard lock(PostersMutex());
  return Posters().size();
}

// The destructor does not run when a constructor throws, so each failure below frees by hand what
// was made before it.
BeaconPoster::BeaconPoster(std::size_t maxAnswerBytes, const std::atomic<bool>* stop)
    : stop_(stop), maxAnswerBytes_(maxAnswerBytes) {
  HttpUtils::GlobalInit();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw HttpRequestError("Cannot create a curl handle for the beacon posts", CURLE_FAILED_INIT);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    curl_easy_cleanup(easy);
    throw HttpRequestError("Cannot start the HTTP client for the beacon posts", CURLE_FAILED_INIT);
  }
  easy_ = easy;
  multi_ = multi;
  // The build's own CA bundle, put back when a CA file setting is cleared.
  char* builtIn = nullptr;
  // Read before any CA file is set on the handle; later the option would return that setting
  // instead.
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) defaultCaFile_ = builtIn;
  // "Expect:" with no value removes the header, so curl does not hold back a larger body waiting
  // for a "100 Continue".
  for (const char* line : {"Content-Type: application/json; charset=utf-8", "Expect:"}) {
    // A failed append returns null and leaves the old list alone, so headers_ takes the new
    // pointer only after the check.
    curl_slist* grown = curl_slist_append(headers_, line);
    if (grown == nullptr) {
      curl_slist_free_all(headers_);
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
      throw HttpRequestError("Cannot add the header " + std::string(line), CURLE_OUT_OF_MEMORY);
    }
    headers_ = grown;
  }

  // Options that hold for every post; a post sets only its URL, body and limit.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; Post returns a 3xx status with its Location for the caller to
  // decide on.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BeaconPoster::WriteAnswer);
  // curl and the registry both keep this pointer, so a poster must stay at its address.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // A declared length over the cap ends the transfer before any of it is read.
  if (maxAnswerBytes_ > 0) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxAnswerBytes_));
  }
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // curl does not copy the list, so it has to live as long as the handle uses it.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
  // Registered last, when multi_ is ready for WakeAll to use.
  std::lock_guard lock(PostersMutex());
  Posters().push_back(this);
}

// Leaves the registry first, so that WakeAll can no longer reach the handle, and only then frees
// the handles and the header list they used.
BeaconPoster::~BeaconPoster() {
  {
    std::lock_guard lock(PostersMutex());
    auto& posters = Posters();
    posters.erase(std::remove(posters.begin(), posters.end(), this), posters.end());
  }
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_easy_cleanup(Easy(easy_));
  curl_slist_free_all(headers_);
}

// A poster made with a null flag is not stopped this way.
bool BeaconPoster::Stopped() const { return stop_ != nullptr && stop_->load(); }

// Runs one transfer to its end and returns curl's code for it. CURLE_ABORTED_BY_CALLBACK stands
// for a stop, though no callback is involved, and Post relies on that meaning.
int BeaconPoster::Perform() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* easy = Easy(easy_);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  for (bool done = false; !done;) {
    // A stop ends the transfer wherever it is: connecting, in the TLS
    // handshake, or waiting for the answer.
    if (Stopped()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        code = message->data.result;
        done = true;
      }
    }
    // Sleeps until there is network activity, a curl timer is due, WakeAll is called or a second
    // has passed. A wake-up that arrives just before the poll makes it return at once, so it is
    // not lost; a flag set without WakeAll is seen after a second at most.
    if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Each way out of the loop comes through here, because the handle must leave the multi before
  // the next post can add it again. The multi keeps the connection for reuse.
  curl_multi_remove_handle(multi, easy);
  return code;
}

std::size_t BeaconPoster::WriteAnswer(char* data, std::size_t size, std::size_t count, void* self) {
  auto* poster = static_cast<BeaconPoster*>(self);
  const std::size_t bytes = size * count;
  // Written as a subtraction so that it cannot overflow; answer_ never exceeds the cap, so it
  // cannot go below zero either. With a cap of 1000 and 900 bytes held, a chunk of 100 fits and
  // one of 101 is refused. With a cap of 0 the first byte is refused.
  if (bytes > poster->maxAnswerBytes_ - poster->answer_.size()) {
    poster->answerTooLarge_ = true;
    return 0;  // makes curl end the transfer
  }
  poster->answer_.append(data, bytes);
  return bytes;
}

PostResult BeaconPoster::Post(const std::string& url, const std::string& jsonBody, std::int32_t timeoutMs) {
  PostResult result;
  // curl takes a timeout of 0 as no limit, so a spent time budget is reported as a timeout without
  // sending anything.
  if (timeoutMs <= 0) {
    result.curlCode = CURLE_OPERATION_TIMEDOUT;
    result.curlError = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    result.timedOut = true;
    return result;
  }

  if (HttpUtils::IsShutDown() || Stopped()) {
    result.curlCode = CURLE_ABORTED_BY_CALLBACK;
    result.curlError = "the post was cancelled: the telemetry is stopping";
    return result;
  }

  CURL* easy = Easy(easy_);
  // Clears what the previous post left, so that an old error text or size flag is not taken for
  // this one's.
  answer_.clear();
  answerTooLarge_ = false;
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  const std::string caFile = HttpUtils::CaFile();
  // Chosen anew for each post, because the handle remembers the last CA file it was given.
  const std::string& trusted = caFile.empty() ? defaultCaFile_ : caFile;
  if (!trusted.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, trusted.c_str());
  // The size first: without it curl would take the body's length from a NUL.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody.size()));
  // curl reads the body in place without copying it; that works because Perform returns only when
  // the transfer is over.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, jsonBody.data());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  const auto code = static_cast<CURLcode>(Perform());
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.curlCode = code;
    result.curlError = "the post was cancelled: the telemetry is stopping";
    answer_.clear();
    return result;
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // An answer can be too large in two ways: WriteAnswer refused a chunk, or the declared length
  // was over the cap. The flag tells the first from other write errors.
  const bool tooLarge = (answerTooLarge_ && code == CURLE_WRITE_ERROR) || code == CURLE_FILESIZE_EXCEEDED;
  // An oversized answer that brought a status still counts as an answer. With a cap of 1000, a 200
  // declaring 5000 bytes returns status 200, bodyTooLarge and an empty body, not a curl error.
  if (code != CURLE_OK && !(tooLarge && status != 0)) {
    result.curlCode = code;
    result.curlError = curl_easy_strerror(code);
    // The buffer often holds more detail than curl's general text for the code; it is added only
    // when it says something different.
    if (errorBuffer_[0] != '\0' && result.curlError != errorBuffer_) result.curlError += std::string(": ") + errorBuffer_;
    result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    answer_.clear();
    return result;
  }

  result.status = status;
  result.bodyTooLarge = tooLarge;
  if (!tooLarge) result.body = std::move(answer_);
  // A moved-from string has no specified content, and a refused answer may have left a partial
  // one.
  answer_.clear();
  if (status >= 300 && status < 400) result.location = HeaderValue(easy, "Location");
  // Must be read before the handle's next transfer, which discards these headers.
  result.retryAfter = HeaderValue(easy, "Retry-After");
  return result;
}

}  // namespace zembra
