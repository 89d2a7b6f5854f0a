// The country lookup against a real endpoint: one request per process, and
// "XX" for every kind of failure.
#include "tests/support/LoopbackPort.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace telemetrytest {
namespace {

using zembra::GeoLocationUtils;

class GeoLocationTest : public TelemetryTest {
 protected:
  // A timeout is only recorded as a failure and the code goes on to `Get()`, so the 15 seconds
  // bound the wait, not the whole call.
  std::string Lookup() {
    engine::Task<std::string> code = GeoLocationUtils::WaitForCountryCode();
    EXPECT_TRUE(code.Wait(std::chrono::seconds(15)));
    return code.Get();
  }
};

TEST_F(GeoLocationTest, TheAnswerIsAskedOnceAndKept) {
  // Empties the section counts gathered so far, so that the `FetchGeo` count read at the end
  // belongs to this test alone.
  zembra::ProfilingUtils::FlushSections();
  // Both tasks are started before either is read, so the second has to share the first one's
  // request. Together with the later `Lookup()` that makes three askers and one request.
  auto first = GeoLocationUtils::WaitForCountryCode();
  auto second = GeoLocationUtils::WaitForCountryCode();
  EXPECT_EQ(first.Get(), "DE");
  EXPECT_EQ(second.Get(), "DE");
  EXPECT_EQ(Lookup(), "DE");
  EXPECT_EQ(server.GeoRequests(), 1);
  EXPECT_EQ(GeoLocationUtils::CountryCode(), "DE");
  EXPECT_EQ(zembra::ProfilingUtils::FlushSections().at("FetchGeo")[1], 1);
}

TEST_F(GeoLocationTest, EveryFailureGivesXX) {
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // A correct country inside about 70 KB of padding: only the size can make this answer fail.
  const std::string large = R"({"cc":"DE","pad":")" + std::string(70 * 1024, 'x') + "\"}";
  const char* answers[] = {"", "not json", "{}", R"({"cc":7})", R"(["DE"])", R"({"cc":""})"};
  std::vector<std::string> cases(std::begin(answers), std::end(answers));
  cases.push_back(deep);
  cases.push_back(large);
  for (const std::string& answer : cases) {
    // An answer is kept once it is known, so without the reset each later case would just read the
    // first case's "XX".
    GeoLocationUtils::ResetForTesting();
    server.AnswerGeoWith(answer);
    testsupport::LogCapture log;
    EXPECT_EQ(Lookup(), "XX") << answer.substr(0, 20);
    EXPECT_TRUE(log.Contains(engine::LogType::Warning, "Failed to fetch geo location, error: ")) << answer.substr(0, 20);
  }
  // A country in an answer that is not 2xx is no answer.
  for (const int status : {500, 404, 302}) {
    GeoLocationUtils::ResetForTesting();
    // The body is the one that would give "DE" with a 2xx, so only the status can lead to "XX".
    server.AnswerGeoWith(R"({"cc":"DE"})", status);
    testsupport::LogCapture log;
    EXPECT_EQ(Lookup(), "XX") << status;
    EXPECT_TRUE(log.Contains(engine::LogType::Warning, "Failed to fetch geo location, error: The server answered HTTP " +
                                                           std::to_string(status)));
  }
  GeoLocationUtils::ResetForTesting();
  GeoLocationUtils::SetGeoLocationUrl(testsupport::ClosedLoopbackUrl("/"));  // nothing listens
  EXPECT_EQ(Lookup(), "XX");
  GeoLocationUtils::ResetForTesting();
  GeoLocationUtils::SetGeoLocationUrl("");  // the lookup is switched off
  EXPECT_EQ(Lookup(), "XX");
}

}  // namespace
}  // namespace telemetrytest
