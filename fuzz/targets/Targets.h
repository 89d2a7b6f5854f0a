#pragma once
// The fuzz targets: each feeds one input to one reader of outside input and
// checks what that reader promises beyond not crashing. An input the reader
// refuses with its error is fine; a broken property throws
// fuzz::PropertyViolation; anything else (another exception, a sanitizer
// report) is a fault. The fuzzer programs and the regression test both run
// these same functions.
#include <span>
#include <string_view>

namespace fuzz {

// Settings document: read, cached-copy round trip, conversions, draw, versions.
void SettingsDocument(std::string_view input);
// The cached copy and the sticky values through the loaders, and the linear
// JSON reader against nlohmann's.
void StoredFiles(std::string_view input);
// prefs.json: load, save, reload, compare.
void Preferences(std::string_view input);
// Document values into every field type.
void ValueConversion(std::string_view input);
// The two URL escapings.
void QueryString(std::string_view input);
// The argument parser; the input is NUL-separated arguments.
void CommandLineArgs(std::string_view input);
// The gradients asset reader.
void GradientsAsset(std::string_view input);
// The country lookup's answer, served by a loopback server to the real lookup.
void CountryAnswer(std::string_view input);
// The logging endpoint's answer, as the beacon sender reads it.
void BeaconAnswer(std::string_view input);

struct Target {
  const char* name;  // the folder name under fuzz/corpus and fuzz/regressions
  void (*run)(std::string_view input);
};

// Every target, in the order the commands run them.
std::span<const Target> AllTargets();

}  // namespace fuzz
