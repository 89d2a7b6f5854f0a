// The argument parser, fed argument vectors (the input split at NUL bytes).
// What it accepts, written back as a command line, parses to the same thing.
#include <charconv>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/Targets.h"

namespace fuzz {

namespace {

// Empty arguments are kept: "a", NUL, NUL, "b" gives "a", "" and "b", and an empty input gives one
// empty argument.
std::vector<std::string> SplitArguments(std::string_view input) {
  std::vector<std::string> args;
  std::size_t start = 0;
  // The <= lets a trailing NUL yield a last empty argument. Without a further NUL, end is the
  // input's size, start passes it and the loop stops.
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// to_chars without a precision writes the shortest text that reads back as the same double, so the
// round trip loses nothing. It adds no terminator, hence the end pointer.
std::string Shortest(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The options that give `cl`, each in its separate-value form.
std::vector<std::string> Render(const CommandLine& cl) {
  std::vector<std::string> args;
  const auto flag = [&](bool on, const char* name) {
    if (on) args.emplace_back(name);
  };
  // Tests whether the field is set, not what it holds: a set but empty string still gives the name
  // and an empty argument.
  const auto value = [&](const auto& field, const char* name, auto text) {
    if (field) {
      args.emplace_back(name);
      args.push_back(text(*field));
    }
  };
  const auto same = [](const std::string& s) { return s; };
  flag(cl.headless, "--headless");
  flag(cl.autoplay, "--autoplay");
  flag(cl.fpsOverlay, "--fps-overlay");
  flag(cl.help, "--help");
  flag(cl.version, "--version");
  value(cl.autoplaySpread, "--autoplay-spread", [](float v) { return Shortest(v); });
  value(cl.rounds, "--rounds", [](int v) { return std::to_string(v); });
  value(cl.seconds, "--seconds", [](double v) { return Shortest(v); });
  value(cl.seed, "--seed", [](std::uint64_t v) { return std::to_string(v); });
  value(cl.dataDir, "--data-dir", same);
  value(cl.configUrl, "--config-url", same);
  value(cl.loggingUrl, "--logging-url", same);
  value(cl.geoUrl, "--geo-url", same);
  value(cl.screenshot, "--screenshot", same);
  value(cl.frameLog, "--frame-log", same);
  value(cl.logLevel, "--log-level", same);
  return args;
}

// A new option belongs both here and in Render: missing there, the round trip fails; missing here,
// a difference goes unnoticed.
bool Same(const CommandLine& a, const CommandLine& b) {
  return a.headless == b.headless && a.autoplay == b.autoplay && a.autoplaySpread == b.autoplaySpread &&
         a.rounds == b.rounds && a.seconds == b.seconds && a.seed == b.seed && a.dataDir == b.dataDir &&
         a.configUrl == b.configUrl && a.loggingUrl == b.loggingUrl && a.geoUrl == b.geoUrl &&
         a.screenshot == b.screenshot && a.fpsOverlay == b.fpsOverlay && a.frameLog == b.frameLog &&
         a.logLevel == b.logLevel &&
         a.help == b.help && a.version == b.version;
}

}  // namespace

void CommandLineArgs(std::string_view input) {
  const std::vector<std::string> args = SplitArguments(input);
  CommandLine parsed;
  try {
    parsed = ParseCommandLine(args);
  } catch (const CommandLineError& e) {
    // Refusing is a valid outcome as long as it explains itself.
    Check(!e.message.empty(), "a refused command line gives no message: " + Excerpt(input));
    return;
  }
  // Written as "> 0" so that NaN, which compares false, fails as well.
  Check(!parsed.autoplaySpread || *parsed.autoplaySpread > 0, "an --autoplay-spread of 0 or less was accepted");
  Check(!parsed.seconds || *parsed.seconds > 0, "a --seconds of 0 or less was accepted");
  Check(!parsed.rounds || *parsed.rounds > 0, "a --rounds of 0 or less was accepted");
  const std::vector<std::string> rendered = Render(parsed);
  CommandLine again;
  try {
    again = ParseCommandLine(rendered);
  } catch (const CommandLineError& e) {
    // These arguments come from values the parser has just accepted, so a refusal now means that
    // it disagrees with itself.
    throw PropertyViolation("an accepted command line, written back, is refused: " + e.message);
  }
  // Compares the parsed values and not the texts, as the input may spell an option differently
  // from Render.
  Check(Same(parsed, again), "an accepted command line, written back, parses differently: " + Excerpt(input));
}

}  // namespace fuzz
