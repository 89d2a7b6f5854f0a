#pragma once
// One POST of a JSON body to the logging endpoint, synchronously on the
// calling thread, on a libcurl easy handle that the poster keeps: the
// connection stays open between posts, so a steady stream of batches does
// not pay a TCP (and TLS) handshake each.
//
// A poster belongs to one thread (the telemetry's sending thread owns one
// for its whole life); it is not safe to call from two threads at once.
//
// The post is sent as "application/json; charset=utf-8" with the body as
// it is, and no "Expect: 100-continue" (a large batch does not stall for an
// interim answer). Redirects are never followed: a POST followed as a GET
// would lose the batch while looking delivered, so a 3xx comes back as it
// is, with its Location. Only http and https are allowed, TLS is verified
// against the system's certificate store (peer and host name), and curl
// prints nothing of its own (the CA file of HttpUtils::SetCaFile, when set,
// replaces the system's store). Post never throws for what the network or
// the endpoint does: every outcome is a PostResult.
//
// A post runs on the poster's own curl multi handle, so a stop can end it
// at once, wherever it is: once the stop flag given to the constructor is
// set, WakeAll() makes a post in progress return as cancelled, and no post
// starts any more (nor after HttpUtils::Shutdown).
//
//   zembra::BeaconPoster poster;
//   const zembra::PostResult result = poster.Post(url, batchJson, 5000);
//   const zembra::DeliveryDecision decision = zembra::ClassifyPost(result, beacons, zembra::TimeUtils::UnixTimeMs());
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct curl_slist;

namespace zembra {

// What one post ended with.
//
// An answer whose body is over the poster's cap still counts as an answer:
// curlCode is CURLE_OK, status and headers are those sent, bodyTooLarge is
// set and body is empty (the transfer was cut short). Any other failure
// (connection, TLS, time-out...) leaves status 0 and the body and headers
// empty, even when a status line had arrived before it.
struct PostResult {
  int curlCode = 0;          // CURLE_OK when an answer arrived
  std::string curlError;     // curl's description of a failure (empty on CURLE_OK)
  bool timedOut = false;     // the time limit ended the post
  long status = 0;           // HTTP status; 0 when no answer arrived
  std::string body;          // the answer, at most maxAnswerBytes (a longer one: bodyTooLarge, body cleared)
  bool bodyTooLarge = false;
  std::string location;      // the Location header of a 3xx answer, as sent
  std::string retryAfter;    // the Retry-After header, as sent
};

class BeaconPoster {
 public:
  // The logging endpoint's answer is a short JSON receipt.
  static constexpr std::size_t kDefaultMaxAnswerBytes = 64 * 1024;

  // Starts libcurl (HttpUtils::GlobalInit) and makes the handle; throws
  // HttpRequestError when either fails.
  explicit BeaconPoster(std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes, const std::atomic<bool>* stop = nullptr);
  ~BeaconPoster();
  BeaconPoster(const BeaconPoster&) = delete;
  BeaconPoster& operator=(const BeaconPoster&) = delete;

  // Posts `jsonBody` to `url` and waits for the answer, for at most
  // `timeoutMs` from connecting to the last byte of the answer. A limit of
  // 0 or less has already run out: nothing is sent, and the result is a
  // time-out.
  PostResult Post(const std::string& url, const std::string& jsonBody, std::int32_t timeoutMs);

  // Wakes every poster's post in progress, so that one whose stop flag is
  // set returns at once. Any thread.
  static void WakeAll();
  // Posters alive (the delivery thread holds one until its loop ends).
  static std::size_t LiveCount();

 private:
  bool Stopped() const;
  // Runs the transfer to its end (or the stop): its CURLcode.
  int Perform();

  static std::size_t WriteAnswer(char* data, std::size_t size, std::size_t count, void* self);

  void* easy_ = nullptr;   // CURL*
  void* multi_ = nullptr;  // CURLM*, keeps the connection between posts
  const std::atomic<bool>* stop_;
  std::string defaultCaFile_;
  curl_slist* headers_ = nullptr;
  std::size_t maxAnswerBytes_;
  std::string answer_;
  bool answerTooLarge_ = false;
  char errorBuffer_[256] = {};  // CURL_ERROR_SIZE
};

}  // namespace zembra
