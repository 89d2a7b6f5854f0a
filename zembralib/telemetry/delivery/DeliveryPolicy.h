#pragma once
// What the logging endpoint's answer to a batch means, and how long to wait
// before the next try. Pure functions: no I/O, no clock, no randomness of
// their own (the caller passes the time and the random bits), so the
// sending thread's decisions can be checked case by case.
//
// A batch leaves the outbox only when it is confirmed. Everything that may
// mend itself (the network, an overloaded or moved endpoint, an answer that
// cannot be read although the batch may have been stored: the backend
// stores each beacon once, so a second copy is harmless) is retried. A
// batch the endpoint finds too large or malformed is split, so the one
// beacon it refuses ends up alone; only that lone beacon is refused for good.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zembralib/telemetry/delivery/BeaconPoster.h"

namespace zembra {

// The longest wait between two tries, whatever the backoff or the
// endpoint's Retry-After asks for.
inline constexpr std::chrono::milliseconds kMaxRetryDelay{60'000};

enum class DeliveryAction {
  Confirmed,  // a 2xx with no answer or a JSON answer: the batch is delivered
  Retry,      // keep the batch and post it again after a delay
  Split,      // post the batch again in halves (it has more than one beacon)
  Refuse,     // the endpoint will never take this lone beacon: drop it and count it
};

struct DeliveryDecision {
  DeliveryAction action;
  // One clear text for the log: "HTTP 503", "Request timed out", curl's
  // text, "the logging endpoint answered 301 and moved to <Location>; a
  // POST is not followed", "HTTP 200, but the answer is not JSON: ...". A
  // short excerpt of an error answer's text follows its status.
  std::string reason;
  // The endpoint's Retry-After (capped at kMaxRetryDelay), for an answer
  // that is retried or split; none when it sent none or one not readable.
  std::optional<std::chrono::milliseconds> retryAfter;
};

// The decision for `result`, the outcome of posting a batch of
// `beaconsInBatch` beacons; `nowUnixMs` is the time to measure a
// Retry-After date from. One rule per class of answer:
//   2xx with an empty (blank) answer or one that reads as JSON (at most
//     64 KiB, nesting within the library's limit)      Confirmed
//   2xx with any other answer (a captive portal's page) Retry
//   400, 413 or 422 ("this batch") for several beacons  Split
//   400, 413 or 422 for one beacon                      Refuse
//   anything else ("the endpoint is not taking beacons": 3xx, never
//     followed; 401, 403, 404, 405, 408, 429; 5xx; any status not named;
//     no answer; a time-out), whatever the batch's size Retry
DeliveryDecision ClassifyPost(const PostResult& result, std::size_t beaconsInBatch, std::int64_t nowUnixMs);

// The wait a Retry-After header value asks for: delta-seconds ("120") or an
// HTTP-date (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", and the obsolete
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and asctime
// "Sun Nov  6 08:49:37 1994" forms) measured from `nowUnixMs`. A negative
// number or a date in the past gives 0; anything longer is capped at
// kMaxRetryDelay. A value that is neither form gives none.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value, std::int64_t nowUnixMs);

// The wait after `consecutiveFailures` failed posts in a row, with "equal
// jitter": half of the exponential step is fixed, the other half drawn from
// `randomBits`. The step is 1 s after the first failure, doubling after
// each further one, capped at 60 s, so the wait lies in
//   [step / 2, step] where step = min(2^(consecutiveFailures - 1) s, 60 s),
// in whole milliseconds: [500 ms, 1 s] after one failure, [1 s, 2 s] after
// two, ..., [30 s, 60 s] from the seventh on. It is never 0 and never over
// 60 s; 0 failures (or fewer) give 0.
//
// The wait before the next try after a Retry: the larger of the endpoint's
// Retry-After and the backoff delay, so a Retry-After of 0, or a date in
// the past (a client clock ahead of the server's), never shortens the
// backoff, which keeps doubling with each failure; never over
// kMaxRetryDelay.
std::chrono::milliseconds RetryWait(std::optional<std::chrono::milliseconds> retryAfter, int consecutiveFailures,
                                    std::uint64_t randomBits);

// Equal rather than full jitter (a draw in [0, step]): full jitter can draw
// a wait close to 0, re-posting at once to an endpoint that has just
// failed; the fixed half keeps every installation's pressure on a failing
// endpoint at most one post per half step, while the drawn half still
// spreads a fleet that failed together over a window as wide.
std::chrono::milliseconds BackoffDelay(int consecutiveFailures, std::uint64_t randomBits);

}  // namespace zembra
