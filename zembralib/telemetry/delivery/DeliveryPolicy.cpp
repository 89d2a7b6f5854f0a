#include "zembralib/telemetry/delivery/DeliveryPolicy.h"

#include <algorithm>
#include <array>
#include <exception>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/JsonLimits.h"

namespace zembra {

namespace {

using std::chrono::milliseconds;

// The receipt of a batch is read as the library reads every endpoint's answer.
constexpr std::size_t kMaxReceiptBytes = BeaconPoster::kDefaultMaxAnswerBytes;
// How much of an error answer's text a reason quotes.
constexpr std::size_t kExcerptBytes = 120;

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or
// 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The start of an error answer on one line, for a reason: runs of white
// space and control characters become one space, bytes that are not UTF-8
// become '?', and a longer text ends with "...".
std::string Excerpt(std::string_view body) {
  body = WithoutByteOrderMark(body);
  std::string out;
  bool space = false;
  std::size_t i = 0;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c <= 0x20 || c == 0x7F) {
      space = !out.empty();
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(body.substr(i));
    if (out.size() + (space ? 1 : 0) + std::max<std::size_t>(length, 1) > kExcerptBytes) {
      out += "...";
      break;
    }
    if (space) out += ' ';
    space = false;
    if (length == 0) {
      out += '?';
      ++i;
    } else {
      out.append(body.substr(i, length));
      i += length;
    }
  }
  return out;
}

// "HTTP 500", with the answer's text when it has one: "HTTP 500 (database down)".
std::string StatusText(const PostResult& result) {
  std::string text = "HTTP " + std::to_string(result.status);
  if (!IsBlank(result.body)) text += " (" + Excerpt(result.body) + ")";
  return text;
}

// Why a 2xx answer cannot count as a receipt, or none when it can.
std::optional<std::string> UnreadableReceipt(const PostResult& result) {
  const std::string status = "HTTP " + std::to_string(result.status);
  if (result.bodyTooLarge) return status + ", but the answer is over the size cap and was not read";
  const std::string_view body = WithoutByteOrderMark(result.body);
  if (IsBlank(body)) return std::nullopt;
  try {
    ReadBoundedJson(body, "The logging endpoint's answer", {kMaxReceiptBytes});
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    return status + ", but the answer is not JSON: " + e.what();
  } catch (const std::exception& e) {
    return status + ": " + e.what();
  }
}

}  // namespace

DeliveryDecision ClassifyPost(const PostResult& result, std::size_t beaconsInBatch, std::int64_t nowUnixMs) {
  if (result.timedOut) return {DeliveryAction::Retry, engine::TimeoutError().what(), std::nullopt};
  if (result.status == 0) {
    std::string reason = result.curlError;
    if (reason.empty()) reason = "The post got no answer (curl code " + std::to_string(result.curlCode) + ")";
    return {DeliveryAction::Retry, std::move(reason), std::nullopt};
  }

  const long status = result.status;
  if (status >= 200 && status < 300) {
    if (auto unreadable = UnreadableReceipt(result)) {
      return {DeliveryAction::Retry, std::move(*unreadable), ParseRetryAfter(result.retryAfter, nowUnixMs)};
    }
    return {DeliveryAction::Confirmed, "HTTP " + std::to_string(status), std::nullopt};
  }

  const auto retryAfter = ParseRetryAfter(result.retryAfter, nowUnixMs);
  // The endpoint finds fault with this batch: halves, down to the one
  // beacon it will never take.
  if (status == 400 || status == 413 || status == 422) {
    if (beaconsInBatch > 1) {
      return {DeliveryAction::Split,
              StatusText(result) + " for a batch of " + std::to_string(beaconsInBatch) + " beacons: split in halves",
              retryAfter};
    }
    return {DeliveryAction::Refuse, StatusText(result) + ": the beacon is refused", std::nullopt};
  }
  // Every other answer says the endpoint is not taking beacons now, whatever
  // the batch: moved (a POST is never followed), a wrong path or method,
  // not authorised, throttled, down, or a status no endpoint should send.
  // Whatever the batch's size, it is kept whole and tried again.
  if (status >= 300 && status < 400) {
    std::string reason = "the logging endpoint answered " + std::to_string(status);
    reason += result.location.empty() ? " with no new address" : " and moved to " + result.location;
    reason += "; a POST is not followed";
    return {DeliveryAction::Retry, std::move(reason), retryAfter};
  }
  return {DeliveryAction::Retry, StatusText(result), retryAfter};
}

milliseconds RetryWait(std::optional<milliseconds> retryAfter, int consecutiveFailures, std::uint64_t randomBits) {
  const milliseconds backoff = BackoffDelay(consecutiveFailures, randomBits);
  if (!retryAfter) return backoff;
  return std::min(std::max(*retryAfter, backoff), kMaxRetryDelay);
}

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a date's parts from the front of a text.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return text_.empty(); }

  // Names and "GMT" are matched without regard to case.
  bool Literal(std::string_view word) {
    if (text_.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (Lower(text_[i]) != Lower(word[i])) return false;
    }
    text_.remove_prefix(word.size());
    return true;
  }

  // Exactly `digits` digits.
  std::optional<int> Number(std::size_t digits) {
    if (text_.size() < digits) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (!IsDigit(text_[i])) return std::nullopt;
      value = value * 10 + (text_[i] - '0');
    }
    text_.remove_prefix(digits);
    return value;
  }

  // The index of the name the text starts with.
  template <std::size_t N>
  std::optional<int> OneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  // "hh:mm:ss" as seconds into the day (a leap second's 60 is allowed).
  std::optional<int> TimeOfDay() {
    const auto hours = Number(2);
    if (!hours || !Literal(":")) return std::nullopt;
    const auto minutes = Number(2);
    if (!minutes || !Literal(":")) return std::nullopt;
    const auto seconds = Number(2);
    if (!seconds || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
    return *hours * 3600 + *minutes * 60 + *seconds;
  }

 private:
  std::string_view text_;
};

// Unix milliseconds of a calendar date and a time of day (UTC), or none
// for a date that does not exist.
std::optional<std::int64_t> UnixMs(int year, int monthIndex, int day, int secondsIntoDay) {
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(monthIndex + 1)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return (static_cast<std::int64_t>(days) * 86'400 + secondsIntoDay) * 1000;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> ImfFixdate(std::string_view text) {
  DateReader r(text);
  if (!r.OneOf(kShortDays) || !r.Literal(", ")) return std::nullopt;
  const auto day = r.Number(2);
  if (!day || !r.Literal(" ")) return std::nullopt;
  const auto month = r.OneOf(kMonths);
  if (!month || !r.Literal(" ")) return std::nullopt;
  const auto year = r.Number(4);
  if (!year || !r.Literal(" ")) return std::nullopt;
  const auto time = r.TimeOfDay();
  if (!time || !r.Literal(" GMT") || !r.AtEnd()) return std::nullopt;
  return UnixMs(*year, *month, *day, *time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year more than 50 years
// ahead of now is the last such year of the past.
std::optional<std::int64_t> Rfc850Date(std::string_view text, std::int64_t nowUnixMs) {
  DateReader r(text);
  if (!r.OneOf(kLongDays) || !r.Literal(", ")) return std::nullopt;
  const auto day = r.Number(2);
  if (!day || !r.Literal("-")) return std::nullopt;
  const auto month = r.OneOf(kMonths);
  if (!month || !r.Literal("-")) return std::nullopt;
  const auto shortYear = r.Number(2);
  if (!shortYear || !r.Literal(" ")) return std::nullopt;
  const auto time = r.TimeOfDay();
  if (!time || !r.Literal(" GMT") || !r.AtEnd()) return std::nullopt;
  const std::chrono::sys_time<milliseconds> now{milliseconds(nowUnixMs)};
  const int thisYear = static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  int year = thisYear - thisYear % 100 + *shortYear;
  if (year > thisYear + 50) year -= 100;
  return UnixMs(year, *month, *day, *time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> AsctimeDate(std::string_view text) {
  DateReader r(text);
  if (!r.OneOf(kShortDays) || !r.Literal(" ")) return std::nullopt;
  const auto month = r.OneOf(kMonths);
  if (!month || !r.Literal(" ")) return std::nullopt;
  const auto day = r.Literal(" ") ? r.Number(1) : r.Number(2);
  if (!day || !r.Literal(" ")) return std::nullopt;
  const auto time = r.TimeOfDay();
  if (!time || !r.Literal(" ")) return std::nullopt;
  const auto year = r.Number(4);
  if (!year || !r.AtEnd()) return std::nullopt;
  return UnixMs(*year, *month, *day, *time);
}

milliseconds Capped(std::int64_t ms) { return milliseconds(std::clamp<std::int64_t>(ms, 0, kMaxRetryDelay.count())); }

}  // namespace

std::optional<milliseconds> ParseRetryAfter(std::string_view value, std::int64_t nowUnixMs) {
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);

  const bool negative = value.front() == '-';
  const std::string_view digits = negative ? value.substr(1) : value;
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit)) {
    if (negative) return milliseconds(0);
    std::int64_t seconds = 0;
    for (const char c : digits) seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), 1'000'000'000);
    return Capped(seconds * 1000);
  }

  std::optional<std::int64_t> date = ImfFixdate(value);
  if (!date) date = Rfc850Date(value, nowUnixMs);
  if (!date) date = AsctimeDate(value);
  if (!date) return std::nullopt;
  // The date is in whole seconds; the wait is measured to the millisecond.
  return Capped(*date - nowUnixMs);
}

milliseconds BackoffDelay(int consecutiveFailures, std::uint64_t randomBits) {
  if (consecutiveFailures <= 0) return milliseconds(0);
  // 1 s << 6 is already past the cap.
  const int doublings = std::min(consecutiveFailures - 1, 6);
  const std::int64_t step = std::min<std::int64_t>(std::int64_t{1000} << doublings, kMaxRetryDelay.count());
  const std::int64_t half = step / 2;
  return milliseconds(half + static_cast<std::int64_t>(randomBits % static_cast<std::uint64_t>(step - half + 1)));
}

}  // namespace zembra
