/*
 * Sends JSON bodies through one reused curl handle and turns each outcome into a value. The
 * constructor sets the options shared by all posts; Post resets the per-post state, runs the
 * transfer and sorts the result, while curl feeds the answer to WriteAnswer. The handle keeps raw
 * pointers to this object, its error buffer and its header list, so none of them may move or go
 * away before it.
 */
#include "zembralib/telemetry/delivery/BeaconPoster.h"

#include <curl/curl.h>

#include "zembralib/core/HttpUtils.h"

namespace zembra {

namespace {

// The header writes 256 as a plain number because it does not include curl's own header.
static_assert(CURL_ERROR_SIZE == 256, "the poster's error buffer is sized for curl's");

CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

// The first value of the final answer's header `name` (case-insensitive),
// or "" when it has none.
std::string HeaderValue(CURL* easy, const char* name) {
  // The struct found belongs to the handle, so the value is copied out before another transfer can
  // replace it.
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr) return {};
  return header->value != nullptr ? std::string(header->value) : std::string();
}

}  // namespace

BeaconPoster::BeaconPoster(std::size_t maxAnswerBytes) : maxAnswerBytes_(maxAnswerBytes) {
  HttpUtils::GlobalInit();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw HttpRequestError("Cannot create a curl handle for the beacon posts", CURLE_FAILED_INIT);
  easy_ = easy;
  // "Expect:" with nothing after the colon tells curl to leave out the header it would otherwise
  // add by itself.
  for (const char* line : {"Content-Type: application/json; charset=utf-8", "Expect:"}) {
    curl_slist* grown = curl_slist_append(headers_, line);
    if (grown == nullptr) {
      // The destructor does not run when a constructor throws, so both resources are released
      // here. A failed append leaves the old list intact, still held by headers_.
      curl_slist_free_all(headers_);
      curl_easy_cleanup(easy);
      throw HttpRequestError("Cannot add the header " + std::string(line), CURLE_OUT_OF_MEMORY);
    }
    headers_ = grown;
  }

  // Options that hold for every post; a post sets only its URL, body and limit.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BeaconPoster::WriteAnswer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // A declared length over the cap ends the transfer before any of it is read.
  if (maxAnswerBytes_ > 0) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxAnswerBytes_));
  }
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
}

BeaconPoster::~BeaconPoster() {
  // The handle goes first, as it still refers to the header list.
  curl_easy_cleanup(Easy(easy_));
  curl_slist_free_all(headers_);
}

std::size_t BeaconPoster::WriteAnswer(char* data, std::size_t size, std::size_t count, void* self) {
  auto* poster = static_cast<BeaconPoster*>(self);
  const std::size_t bytes = size * count;
  // The check runs before each append, so the stored size never passes the cap and the subtraction
  // cannot wrap. With a cap of 65536 and 65000 bytes stored, 536 more fit and 537 do not.
  if (bytes > poster->maxAnswerBytes_ - poster->answer_.size()) {
    poster->answerTooLarge_ = true;
    return 0;  // makes curl end the transfer
  }
  poster->answer_.append(data, bytes);
  return bytes;
}

PostResult BeaconPoster::Post(const std::string& url, const std::string& jsonBody, std::int32_t timeoutMs) {
  PostResult result;
  // Must be caught here, because curl takes a time-out of 0 as no limit at all.
  if (timeoutMs <= 0) {
    result.curlCode = CURLE_OPERATION_TIMEDOUT;
    result.curlError = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    result.timedOut = true;
    return result;
  }

  CURL* easy = Easy(easy_);
  answer_.clear();
  answerTooLarge_ = false;
  // Cleared so that a message from an earlier post cannot end up in this one's error text.
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The size first: without it curl would take the body's length from a NUL.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody.size()));
  // curl keeps only the pointer, so jsonBody has to stay alive and unchanged until the transfer
  // ends.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, jsonBody.data());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  const CURLcode code = curl_easy_perform(easy);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The cap shows up in two ways: WriteAnswer refuses a chunk, or curl rejects the declared
  // length.
  const bool tooLarge = (answerTooLarge_ && code == CURLE_WRITE_ERROR) || code == CURLE_FILESIZE_EXCEEDED;
  // An over-long answer with a status goes on below as an answer, leaving curlCode at its default
  // 0.
  if (code != CURLE_OK && !(tooLarge && status != 0)) {
    result.curlCode = code;
    result.curlError = curl_easy_strerror(code);
    if (errorBuffer_[0] != '\0' && result.curlError != errorBuffer_) result.curlError += std::string(": ") + errorBuffer_;
    result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    answer_.clear();
    return result;
  }

  result.status = status;
  result.bodyTooLarge = tooLarge;
  if (!tooLarge) result.body = std::move(answer_);
  // Puts the moved-from string back into a known empty state.
  answer_.clear();
  if (status >= 300 && status < 400) result.location = HeaderValue(easy, "Location");
  result.retryAfter = HeaderValue(easy, "Retry-After");
  return result;
}

}  // namespace zembra
