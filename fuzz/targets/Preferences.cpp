// prefs.json: what loads is what the file says, a refused file is kept aside,
// and what is saved loads again as it was.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "zembralib/engine/storage/PreferenceStore.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/JsonReference.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

// A key no input uses: setting and deleting it makes a loaded store save.
const std::string kMarkKey = "\x01fuzz-mark";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document when it is what a preference file may hold: within the
// store's size cap, an object of 32-bit integers and strings.
std::optional<nlohmann::json> Acceptable(std::string_view input) {
  // The cap is inclusive and tested before parsing, so an oversized file is unacceptable whatever
  // it contains.
  if (input.size() > engine::PreferenceStore::kMaxFileBytes) return std::nullopt;
  const std::optional<nlohmann::json> parsed = ReferenceParse<nlohmann::json>(input);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& doc = *parsed;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) continue;
    // Unsigned values come first because is_number_integer is true for them as well. Read as a
    // signed 64-bit number, 18446744073709551615 would become -1 and slip through the range test
    // below.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
      }
    } else if (value.is_number_integer()) {
      const std::int64_t v = value.get<std::int64_t>();
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (doc.contains(kMarkKey)) return std::nullopt;
  return doc;
}

void CheckHolds(const engine::PreferenceStore& store, const nlohmann::json& doc, const std::string& when) {
  for (const auto& [key, value] : doc.items()) {
    Check(store.HasKey(key), when + ": key '" + Excerpt(key) + "' is missing");
    if (value.is_string()) {
      Check(store.GetString(key, "\x02") == value.get<std::string>(), when + ": text of '" + Excerpt(key) + "' changed");
    } else {
      const auto expected = static_cast<std::int32_t>(value.get<std::int64_t>());
      // The default is picked to differ from the expected value, so a slot of the other kind,
      // which yields the default, cannot pass as a match. It is 7, or 8 when 7 is expected.
      Check(store.GetInt(key, expected == 7 ? 8 : 7) == expected, when + ": integer of '" + Excerpt(key) + "' changed");
    }
  }
}

// Save writes only when something changed since the last write, and a freshly loaded store has no
// change. Setting and then deleting the mark key makes it dirty while leaving the values as
// loaded.
void ForceSave(engine::PreferenceStore& store) {
  store.SetInt(kMarkKey, 1);
  store.DeleteKey(kMarkKey);
  store.Save();
}

}  // namespace

void Preferences(std::string_view input) {
  // An input whose check threw never reached its own clean-up, and a leftover prefs.json.corrupt
  // would make the next good file look refused.
  ClearSandbox();
  const std::filesystem::path file = Sandbox() / "prefs.json";
  const std::filesystem::path aside = Sandbox() / "prefs.json.corrupt";
  WriteSandboxFile("prefs.json", input);
  // The verdict is worked out from the input alone, independently of the store, which is then held
  // to it in both directions: unacceptable files must be moved aside and acceptable ones must
  // stay.
  const std::optional<nlohmann::json> doc = Acceptable(input);

  engine::PreferenceStore first(file);
  if (!doc) {
    Check(std::filesystem::exists(aside) && !std::filesystem::exists(file),
          "a file that is not an object of 32-bit integers and strings was not kept aside: " + Excerpt(input));
    Check(ReadFile(aside) == input, "the file kept aside is not the file as it was");
    ClearSandbox();
    return;
  }
  Check(!std::filesystem::exists(aside), "a good preferences file was kept aside: " + Excerpt(input));
  CheckHolds(first, *doc, "first load");

  ForceSave(first);
  // The first save, not the input, is the baseline for the last comparison, since the input may
  // differ from it in spacing or key order while holding the same values. Loading that save and
  // saving again must reproduce it byte for byte.
  const std::string saved = ReadFile(file);
  engine::PreferenceStore second(file);
  Check(!std::filesystem::exists(aside), "a saved preferences file was refused on reload: " + Excerpt(saved));
  CheckHolds(second, *doc, "reload");
  ForceSave(second);
  Check(ReadFile(file) == saved, "saving a reloaded store wrote a different file");
  ClearSandbox();
}

}  // namespace fuzz
