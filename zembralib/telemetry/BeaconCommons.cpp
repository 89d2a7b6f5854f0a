/*
 * Gathers the facts that describe this process and writes them as one JSON object for each batch.
 * Build asks the library instance, the device, the settings and the run bookkeeping once, and
 * AppendJson later turns the stored answers into text. Only the country is guarded by the lock;
 * the other members are read without one, so they must be set before the record is shared between
 * threads.
 */
#include "zembralib/telemetry/BeaconCommons.h"

#include <cctype>
#include <ctime>
#include <string_view>
#include <vector>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Device.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/core/ZembralibSettings.h"
#include "zembralib/telemetry/JsonText.h"

namespace zembra {

namespace {

// Splits at spaces only and skips empty pieces, so two spaces in a row still separate just two
// words.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (c == ' ') {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // gathered.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Any other character ends a run: "10.15.7" gives "10", "15" and "7".
std::vector<std::string> DigitRuns(const std::string& text) {
  std::vector<std::string> runs;
  std::string current;
  for (char c : text) {
    // The cast matters for bytes above 127, which may be negative as char and are then undefined
    // input for isdigit.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      current += c;
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A description too short for its family's rule gives an empty major version.
std::string Nth(const std::vector<std::string>& items, std::size_t index) {
  return index < items.size() ? items[index] : std::string();
}

}  // namespace

// A mutex cannot be copied, so the new record keeps its own and the assignment fills in the rest.
BeaconCommons::BeaconCommons(const BeaconCommons& other) { *this = other; }

// Lists the members by hand, so a new member must be added here or copies will lack it.
BeaconCommons& BeaconCommons::operator=(const BeaconCommons& other) {
  if (this == &other) return *this;
  system = other.system;
  component = other.component;
  hostname = other.hostname;
  env = other.env;
  ver = other.ver;
  os_name = other.os_name;
  os_major = other.os_major;
  ua_name = other.ua_name;
  owner_company = other.owner_company;
  timezone_offset_min = other.timezone_offset_min;
  run_id = other.run_id;
  run_num = other.run_num;
  // Country() has released the other record's lock before SetCountry takes this one's, so two
  // records assigned to each other at once cannot deadlock here.
  SetCountry(other.Country());
  return *this;
}

// Mac and iPhone texts take the first digit run, since "Mac OS X 10.15.7" has "X" as its third
// word: the major is "10". Windows and Android take a word by position, so "Android OS 13" gives
// "13". An unknown system keeps its whole description as the major.
BeaconCommons::OsInfo BeaconCommons::ParseOperatingSystem(const std::string& description) {
  const std::vector<std::string> words = Words(description);
  const std::vector<std::string> digits = DigitRuns(description);
  if (StartsWith(description, "Windows")) return {"Windows", Nth(words, 1)};
  if (StartsWith(description, "Mac OS")) return {"Mac OS", Nth(digits, 0)};
  if (StartsWith(description, "iPhone OS") || StartsWith(description, "iOS")) return {"iPhone OS", Nth(digits, 0)};
  if (StartsWith(description, "Android OS")) return {"Android OS", Nth(words, 2)};
  return {"Other", description};
}

std::int32_t BeaconCommons::LocalTimezoneOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff counts seconds east of UTC: 19800 gives 330, and zones to the west give negative
  // minutes.
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);  // integer division truncates toward zero
}

BeaconCommons BeaconCommons::Build() {
  BeaconCommons commons;
  if (const ZembralibInfra* infra = ZembralibInfra::Instance()) {
    commons.system = infra->System();
    commons.component = infra->Component();
    commons.env = infra->Env();
    commons.ver = infra->Ver();
  }
  // Read once, so hostname and run_id end in the same id.
  const std::string deviceId = engine::Device::deviceUniqueIdentifier();
  commons.hostname = engine::Device::deviceType() + "__" + engine::Device::deviceModel() + "__" + deviceId;
  const OsInfo os = ParseOperatingSystem(engine::Device::operatingSystem());
  commons.os_name = os.name;
  commons.os_major = os.major;
  commons.ua_name = engine::Application::platform();
  commons.owner_company = ZembralibSettings::Current().ownerCompany;
  commons.timezone_offset_min = LocalTimezoneOffsetMinutes();
  commons.run_id = std::to_string(GameLifecycleEvents::StartUnixTimeMs()) + "__" + deviceId;
  commons.run_num = PersistedData::CurrentRunNumber();
  return commons;
}

// Returns a copy, as a reference would outlive the lock.
std::optional<std::string> BeaconCommons::Country() const {
  std::lock_guard lock(countryMutex_);
  return country_;
}

void BeaconCommons::SetCountry(std::optional<std::string> country) {
  std::lock_guard lock(countryMutex_);
  country_ = std::move(country);
}

void BeaconCommons::AppendJson(std::string& out) const {
  using namespace json_text;
  // Copied before any text is written, so the lock is not held while `out` grows.
  const std::optional<std::string> country = Country();
  out += '{';
  AppendKey(out, "system", true);
  AppendString(out, system);
  AppendKey(out, "component");
  AppendString(out, component);
  AppendKey(out, "hostname");
  AppendString(out, hostname);
  AppendKey(out, "env");
  AppendString(out, env);
  AppendKey(out, "ver");
  AppendString(out, ver);
  AppendKey(out, "os_name");
  AppendString(out, os_name);
  AppendKey(out, "os_major");
  AppendString(out, os_major);
  AppendKey(out, "ua_name");
  AppendString(out, ua_name);
  AppendKey(out, "country");
  AppendOptionalString(out, country);
  AppendKey(out, "owner_company");
  AppendString(out, owner_company);
  AppendKey(out, "timezone_offset_min");
  AppendInt(out, timezone_offset_min);
  AppendKey(out, "run_id");
  AppendString(out, run_id);
  AppendKey(out, "run_num");
  AppendInt(out, run_num);
  out += '}';
}

}  // namespace zembra
