#pragma once
// Which country the device is in, asked once per process of the country
// lookup endpoint (a GET whose answer is a JSON object with "cc"). Every
// caller waits for the same answer; any failure gives "XX", never an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zembralib/engine/tasks/Task.h"

namespace zembra {

class GeoLocationUtils {
 public:
  static constexpr const char* ErrorCode = "XX";
  // The path of the lookup endpoint.
  static constexpr const char* GeoLocationPath = "/";
  static constexpr std::int32_t RequestTimeoutMs = 10000;
  // The largest answer that is read.
  static constexpr std::size_t MaxAnswerBytes = 64u * 1024u;

  // The full address of the lookup; empty turns the lookup off ("XX" at once).
  static void SetGeoLocationUrl(std::string url);
  static std::string GeoLocationUrl();

  // The first call starts the lookup; the others wait for it or get its
  // kept answer. Yields a country code or "XX". Any thread.
  static engine::Task<std::string> WaitForCountryCode();

  // The result of the lookup; none until it has finished. Any thread.
  static std::optional<std::string> CountryCode();
  static void SetCountryCode(std::optional<std::string> code);

  // A fresh process for tests: no result, the next call looks up again.
  static void ResetForTesting();
};

}  // namespace zembra
