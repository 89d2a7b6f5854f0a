/*
 * Fetches a country code over HTTP and keeps it for the whole process. WaitForCountryCode awaits a
 * shared loader built around Lookup, which requests the configured address, has CodeOf check the
 * answer and stores the code before returning it. A failed request or a refused answer becomes
 * ErrorCode rather than an exception. One mutex guards the address, the code and the loader
 * pointer; it is held only for short reads and writes, never across a co_await.
 */
#include "zembralib/telemetry/GeoLocationUtils.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/core/AsyncLoader.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/diagnostics/ProfilingUtils.h"

namespace zembra {

namespace {

struct GeoState {
  std::mutex mutex;
  std::string url;
  std::optional<std::string> countryCode;
  // Replaced only by tests; callers hold the loader they started with.
  std::shared_ptr<AsyncLoader<std::string>> asyncLoader;
};

// Never destroyed: a lookup may still finish on a pool thread at exit.
GeoState& S() {
  static GeoState* state = new GeoState();
  return *state;
}

// The country code in an answer: {"cc": "<code>"}; anything else is refused.
std::string CodeOf(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw engine::InvalidDataError("The country answer is empty");
  }
  const nlohmann::ordered_json answer = ReadBoundedJson(body, "The country answer", {GeoLocationUtils::MaxAnswerBytes});
  if (!answer.is_object()) throw engine::InvalidDataError("The country answer is not a JSON object");
  const auto cc = answer.find("cc");
  // The order matters: {"cc": 5} must stop at is_string, because get<std::string> would throw the
  // JSON library's type error instead. {"cc": ""} passes that test and is refused as empty.
  if (cc == answer.end() || !cc->is_string() || cc->get<std::string>().empty()) {
    throw engine::InvalidDataError("The country answer has no \"cc\" text");
  }
  return cc->get<std::string>();
}

engine::Task<std::string> Lookup() {
  auto section = ProfilingUtils::ProfileSection("FetchGeo");
  // A copy taken under the lock, so a later SetGeoLocationUrl does not affect a lookup already
  // past this point.
  const std::string url = GeoLocationUtils::GeoLocationUrl();
  if (url.empty()) {
    engine::Log::Info("Country lookup is disabled: no endpoint is set");
    GeoLocationUtils::SetCountryCode(GeoLocationUtils::ErrorCode);
    co_return GeoLocationUtils::ErrorCode;
  }
  std::exception_ptr failure;
  // Held until the lookup ends, so its error is released by this frame.
  engine::Task<std::string> request;
  std::string code;
  try {
    request = HttpUtils::HttpReq<std::string>(url, std::nullopt, {}, GeoLocationUtils::RequestTimeoutMs, std::nullopt,
                                              GeoLocationUtils::MaxAnswerBytes);
    code = CodeOf(co_await request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string reason;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown error";
    }
    engine::Log::Warning("Failed to fetch geo location, error: " + reason);
    code = GeoLocationUtils::ErrorCode;
  }
  // Success and failure both store here before co_return, so CountryCode() is already filled when
  // the awaiting caller resumes.
  GeoLocationUtils::SetCountryCode(code);
  co_return code;
}

std::shared_ptr<AsyncLoader<std::string>> Loader() {
  GeoState& s = S();
  std::lock_guard lock(s.mutex);
  // Created under the lock, so callers racing on first use share one loader.
  if (!s.asyncLoader) s.asyncLoader = std::make_shared<AsyncLoader<std::string>>(&Lookup);
  return s.asyncLoader;
}

}  // namespace

void GeoLocationUtils::SetGeoLocationUrl(std::string url) {
  GeoState& s = S();
  std::lock_guard lock(s.mutex);
  s.url = std::move(url);
}

std::string GeoLocationUtils::GeoLocationUrl() {
  GeoState& s = S();
  std::lock_guard lock(s.mutex);
  return s.url;
}

engine::Task<std::string> GeoLocationUtils::WaitForCountryCode() {
  // The coroutine frame owns this reference, which keeps the loader alive while suspended even if
  // ResetForTesting drops the shared one.
  const std::shared_ptr<AsyncLoader<std::string>> loader = Loader();
  co_return co_await loader->WaitForValue();
}

std::optional<std::string> GeoLocationUtils::CountryCode() {
  GeoState& s = S();
  std::lock_guard lock(s.mutex);
  return s.countryCode;
}

void GeoLocationUtils::SetCountryCode(std::optional<std::string> code) {
  GeoState& s = S();
  std::lock_guard lock(s.mutex);
  s.countryCode = std::move(code);
}

// The address stays set. A lookup still running is not stopped and can store its code after this
// reset.
void GeoLocationUtils::ResetForTesting() {
  GeoState& s = S();
  std::lock_guard lock(s.mutex);
  s.countryCode.reset();
  s.asyncLoader.reset();
}

}  // namespace zembra
