// The logging endpoint's answer to a batch of beacons, read as the beacon
// sender reads it before it counts the post as delivered: a blank answer is
// fine, anything else must be JSON within the sender's size cap and the
// nesting limit, and reads as nlohmann's parser reads it.
#include <optional>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/JsonReference.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

void BeaconAnswer(std::string_view input) {
  std::optional<nlohmann::ordered_json> read;
  try {
    read = zembra::BeaconSender::ReadAnswer(input);
  } catch (const engine::Error&) {
  } catch (const nlohmann::json::exception&) {
  }
  const std::optional<nlohmann::ordered_json> expected =
      ExpectedAnswer(input, zembra::BeaconSender::MaxAnswerBytes, zembra::JsonLimits::kDefaultMaxDepth);
  Check(read.has_value() == expected.has_value(),
        std::string("the logging endpoint's answer was ") + (read ? "accepted" : "refused") + " against its limits: " +
            Excerpt(input));
  if (read) Check(*read == *expected, "the logging endpoint's answer read differently: " + Excerpt(input));
}

}  // namespace fuzz
