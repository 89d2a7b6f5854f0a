#include "tools/devserver/ingest/BeaconBatch.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "tools/devserver/ingest/JsonLimits.h"
#include "tools/devserver/ingest/JsonObjectStream.h"

namespace devserver {

namespace {

// Untrusted input is parsed into the map-backed document: looking a member
// up or inserting one stays logarithmic whatever the sender puts in an object.
using Json = nlohmann::json;

[[noreturn]] void Fail(const std::string& message) { throw BatchFormatError(message); }

Json ParseLimited(std::string_view text, const std::string& what) {
  if (JsonNestingDepth(text) > kMaxJsonDepth) {
    Fail(what + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) Fail(what + " is not valid JSON");
  return value;
}

Json& Member(Json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end()) Fail(where + " has no \"" + name + "\"");
  return *it;
}

// A text kept with the record, without the spare capacity the parser's
// buffer grew while reading it (up to as much again as the text).
std::string Exact(std::string text) {
  text.shrink_to_fit();
  return text;
}

// Databases store text without NUL characters; the game never sends one.
std::string NoNul(std::string text, const std::string& where, const std::string& name) {
  if (text.find('\0') != std::string::npos) Fail(where + "." + name + " holds a NUL character");
  return Exact(std::move(text));
}

// The documents read are the parse's own: their texts are moved out, not copied.
std::string String(Json& object, const char* name, const std::string& where) {
  Json& v = Member(object, name, where);
  if (!v.is_string()) Fail(where + "." + name + " must be a string");
  return NoNul(std::move(v.get_ref<std::string&>()), where, name);
}

std::optional<std::string> NullableString(Json& object, const char* name, const std::string& where) {
  Json& v = Member(object, name, where);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) Fail(where + "." + name + " must be a string or null");
  return NoNul(std::move(v.get_ref<std::string&>()), where, name);
}

// A document's text, without the spare capacity its writing left.
std::string Dumped(const Json& value) { return Exact(value.dump()); }

std::optional<std::int64_t> IntegerOf(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return v.get<std::int64_t>();
  }
  return std::nullopt;
}

std::int64_t Integer(Json& object, const char* name, const std::string& where) {
  const auto value = IntegerOf(Member(object, name, where));
  if (!value) Fail(where + "." + name + " must be a 64-bit integer");
  return *value;
}

const Json* NullableObject(Json& object, const char* name, const std::string& where) {
  const Json& v = Member(object, name, where);
  if (v.is_null()) return nullptr;
  if (!v.is_object()) Fail(where + "." + name + " must be an object or null");
  return &v;
}

BeaconCommons ReadCommons(Json& common) {
  const std::string where = "common";
  if (!common.is_object()) Fail("\"common\" must be an object");
  BeaconCommons c;
  c.system = String(common, "system", where);
  c.component = String(common, "component", where);
  c.hostname = String(common, "hostname", where);
  c.env = String(common, "env", where);
  c.ver = String(common, "ver", where);
  c.os_name = String(common, "os_name", where);
  c.os_major = String(common, "os_major", where);
  c.ua_name = String(common, "ua_name", where);
  c.country = NullableString(common, "country", where);
  c.owner_company = String(common, "owner_company", where);
  c.timezone_offset_min = Integer(common, "timezone_offset_min", where);
  c.run_id = String(common, "run_id", where);
  c.run_num = Integer(common, "run_num", where);
  return c;
}

std::optional<std::int64_t> FpsAverage(const Json& fps) {
  if (const auto it = fps.find("fps_avg"); it != fps.end() && it->is_number()) {
    const double avg = it->get<double>();
    if (std::isfinite(avg) && std::fabs(avg) < 1e9) return static_cast<std::int64_t>(std::lround(avg));
  }
  return std::nullopt;
}

std::optional<std::int64_t> Score(std::string_view event, const Json& data) {
  if (event != "level.lost") return std::nullopt;
  const auto it = data.find("score");
  return it == data.end() ? std::nullopt : IntegerOf(*it);
}

std::optional<LostReport> Lost(std::string_view event, const Json& data) {
  if (event != kLostEvent) return std::nullopt;
  const auto count = data.find("count");
  const auto reason = data.find("reason");
  if (count == data.end() || reason == data.end() || !reason->is_string()) return std::nullopt;
  const auto n = IntegerOf(*count);
  if (!n || *n < 0 || *n > kMaxLostCount) return std::nullopt;
  std::string text = reason->get<std::string>();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return LostReport{std::move(text), *n};
}

// No beacon is written in fewer bytes: its sixteen member names with their
// quotes, colons and commas, and the shortest values they may take.
constexpr std::size_t kSmallestBeaconBytes = 230;

// Text a store kept, parsed back; null when it is not JSON (then it holds
// none of the summarised values).
Json Reparsed(std::string_view text) {
  if (JsonNestingDepth(text) > kMaxJsonDepth) return nullptr;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : Json(nullptr);
}

BeaconRecord ReadBeacon(Json& beacon, std::size_t index, const BatchLimits& limits) {
  const std::string where = "beacons[" + std::to_string(index) + "]";
  if (!beacon.is_object()) Fail(where + " must be an object");
  BeaconRecord b;
  b.level = String(beacon, "level", where);
  b.module = String(beacon, "module", where);
  b.event = String(beacon, "event", where);

  Json& dataMember = Member(beacon, "data", where);
  if (!dataMember.is_string()) Fail(where + ".data must be a string holding JSON");
  b.data = Exact(std::move(dataMember.get_ref<std::string&>()));
  const Json data = ParseLimited(b.data, where + ".data");
  if (!data.is_object()) Fail(where + ".data must hold a JSON object");

  const Json& profiles = Member(beacon, "profiles", where);
  if (!profiles.is_object()) Fail(where + ".profiles must be an object");
  b.profiles = Dumped(profiles);

  if (const Json* experiments = NullableObject(beacon, "experiments", where)) {
    b.experimentChoices.reserve(std::min(experiments->size(), limits.experimentsPerBeacon));
    for (const auto& [name, value] : experiments->items()) {
      if (!value.is_string()) Fail(where + ".experiments." + name + " must be a string");
      AddExperimentChoice(b, NoNul(name, where, "experiments"), NoNul(value.get<std::string>(), where, "experiments"),
                          limits);
    }
    b.experiments = Dumped(*experiments);
  }
  if (const Json* fps = NullableObject(beacon, "fps_data", where)) {
    b.fpsAvg = FpsAverage(*fps);
    b.fps_data = Dumped(*fps);
  }
  b.config_ver = NullableString(beacon, "config_ver", where);
  b.local_time = String(beacon, "local_time", where);
  b.local_date = String(beacon, "local_date", where);
  b.record_num = Integer(beacon, "record_num", where);
  b.time_ms = Integer(beacon, "time_ms", where);
  b.record_age_ms = Integer(beacon, "record_age_ms", where);
  b.session_num = Integer(beacon, "session_num", where);
  b.session_ms = Integer(beacon, "session_ms", where);
  b.run_ms = Integer(beacon, "run_ms", where);

  b.score = Score(b.event, data);
  b.lost = Lost(b.event, data);
  return b;
}

std::string DeviceOf(const BeaconCommons& common) {
  const auto separator = common.run_id.find("__");
  if (separator != std::string::npos && separator + 2 < common.run_id.size()) {
    return common.run_id.substr(separator + 2);
  }
  return common.hostname;
}

}  // namespace

void AddExperimentChoice(BeaconRecord& b, std::string name, std::string value, const BatchLimits& limits) {
  if (b.experimentChoices.size() >= limits.experimentsPerBeacon || name.size() > limits.experimentTextBytes ||
      value.size() > limits.experimentTextBytes) {
    ++b.experimentsLeftOut;
    return;
  }
  b.experimentChoices.emplace_back(std::move(name), std::move(value));
}

BeaconBatch ParseBeaconBatch(std::string_view body, const BatchLimits& limits) {
  if (JsonNestingDepth(body) > kMaxJsonDepth) {
    Fail("the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // Each beacon is read into its record as soon as its text is parsed, and
  // its document freed: the parse holds the records, never the whole body as
  // a document. The first beacon that is not one is kept to be named once
  // the rest of the body has been checked, so that a body's errors are told
  // in the same order whatever the order of its members.
  BeaconBatch batch;
  batch.beacons.reserve(std::min(ArrayMemberLength(body, "beacons"), body.size() / kSmallestBeaconBytes));
  std::string beaconError;
  auto read = ReadObjectStreaming(
      body, "beacons", {"common", "client_sending_time_ms"},
      [&](Json&& beacon, std::size_t index) {
        if (!beaconError.empty()) return;
        try {
          batch.beacons.push_back(ReadBeacon(beacon, index, limits));
        } catch (const BatchFormatError& e) {
          beaconError = e.what();
        }
      },
      [&] {
        batch.beacons.clear();
        beaconError.clear();
      });
  if (!read.valid) Fail("the body is not valid JSON");
  if (!read.isObject) Fail("the body must be a JSON object");
  Json document = std::move(read.members);
  if (!read.streamedArray) {
    Member(document, "beacons", "the batch");
    Fail("\"beacons\" must be an array");
  }
  if (read.elements == 0) Fail("\"beacons\" is empty: a batch carries at least one beacon");

  batch.common = ReadCommons(Member(document, "common", "the batch"));
  const auto sendingTime = IntegerOf(Member(document, "client_sending_time_ms", "the batch"));
  if (!sendingTime) Fail("\"client_sending_time_ms\" must be a 64-bit integer");
  batch.client_sending_time_ms = *sendingTime;
  if (!beaconError.empty()) Fail(beaconError);
  batch.deviceId = DeviceOf(batch.common);
  return batch;
}

std::optional<std::int64_t> ScoreOf(std::string_view event, std::string_view dataText) {
  const Json data = Reparsed(dataText);
  return data.is_object() ? Score(event, data) : std::nullopt;
}

std::optional<std::int64_t> FpsAverageOf(std::string_view fpsDataText) {
  const Json fps = Reparsed(fpsDataText);
  return fps.is_object() ? FpsAverage(fps) : std::nullopt;
}

std::optional<LostReport> LostReportOf(std::string_view event, std::string_view dataText) {
  const Json data = Reparsed(dataText);
  return data.is_object() ? Lost(event, data) : std::nullopt;
}

}  // namespace devserver
