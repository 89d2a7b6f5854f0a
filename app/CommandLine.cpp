/*
 * Turns the argument strings into a CommandLine and settles the values that also depend on the
 * environment and the file system. ParseCommandLine runs first and checks each value as it stores
 * it, so ResolveEndpoints and ResolveCaFile pass on what came from the options and check only what
 * came from a variable. CheckTheRunEnds and CheckOutputFiles look at options in combination, so
 * they need the final headless, autoplay and screenshot settings, which main may change after
 * parsing. A bad value ends in Fail, whose CommandLineError carries the one line the user sees.
 */
#include "app/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// CommandLineError does not derive from std::exception, so a handler for std::exception does not
// catch it. [[noreturn]] lets the checks below run on without an else.
[[noreturn]] void Fail(const std::string& message) { throw CommandLineError{message}; }

// A whole number from `min` up to the largest T; the range named in the
// messages is the one really allowed.
template <class T>
T ParseWhole(const std::string& option, const std::string& text, T min, const char* what) {
  // from_chars skips no leading space and takes no plus sign, and it ignores the locale, so the
  // text must be the bare number.
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // On overflow from_chars still moves ptr past the digits. For an int, "99999999999" therefore
  // gets the range message, while "99999999999x" stops short of the end and falls through to the
  // next check.
  if (ec == std::errc::result_out_of_range && ptr == end) {
    Fail("option " + option + ": '" + text + "' is out of range (" + std::to_string(min) + " to " +
         std::to_string(std::numeric_limits<T>::max()) + ")");
  }
  // Requiring ptr at the end refuses "12x", where the parse itself succeeds with 12. For an
  // unsigned T a minus sign is not part of a number, so "-1" fails here; for an int it parses and
  // is refused by the minimum below.
  if (ec != std::errc() || ptr != end || text.empty()) Fail("option " + option + ": '" + text + "' is not " + what);
  if (value < min) Fail("option " + option + ": '" + text + "' must be at least " + std::to_string(min));
  return value;
}

double ParsePositive(const std::string& option, const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // Text such as "1e999" is well formed but fits no double, so it gets its own message rather than
  // "is not a number".
  if (ec == std::errc::result_out_of_range && ptr == end) Fail("option " + option + ": '" + text + "' is out of range");
  if (ec != std::errc() || ptr != end || text.empty()) Fail("option " + option + ": '" + text + "' is not a number");
  // from_chars accepts "inf" and "nan" as numbers. The isfinite test is needed for NaN above all,
  // since NaN <= 0 is false and would let it through.
  if (!std::isfinite(v) || v <= 0) Fail("option " + option + ": '" + text + "' must be a number above 0");
  return v;
}

// Only `text` is lowered, so `prefix` must be given in lower case or it can never match.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char
  // other than EOF.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Why `text` is no address the HTTP client can be given, or none. An
// address is http:// or https://, then a host (a name, an IPv4 address or
// an IPv6 one in brackets), an optional port from 1 to 65535, then any path.
std::optional<std::string> WhyNoAddress(const std::string& text) {
  // Index where the authority (host and port) begins, just past the scheme. The reasons returned
  // below are phrases that CheckedUrl puts after the quoted address to make one sentence.
  std::size_t at = 0;
  if (StartsWithNoCase(text, "http://")) {
    at = 7;
  } else if (StartsWithNoCase(text, "https://")) {
    at = 8;
  } else {
    return std::string("is not an http:// or https:// address");
  }
  // Looks at the whole address, path included. Bytes from 0x80 up pass this test; in a host they
  // are refused by the lists of allowed characters below.
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::string("has a space or a control character");
  std::string authority = text.substr(at, text.find_first_of("/?#", at) - at);
  // User information goes before the host is looked for, as its colon would otherwise be taken for
  // the port's: "u:p@host:80" becomes "host:80".
  if (const auto user = authority.rfind('@'); user != std::string::npos) authority.erase(0, user + 1);
  std::string host;
  std::optional<std::string> port;
  // The bracketed form needs its own branch because an IPv6 address contains colons, and the other
  // branch cuts at the first one.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::string("has an unclosed [ in its host");
    host = authority.substr(1, close - 1);
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return std::string("has no IPv6 address in its brackets");
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::string("has something after its host's ]");
    // A colon with nothing after it gives a port that is present but empty, which the check below
    // refuses. With no colon, port stays unset and is not checked.
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const auto colon = authority.find(':');
    // Without a colon this is substr(0, npos), the whole authority.
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (host.empty()) return std::string("has no host");
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos)
      return "has characters no host name has ('" + host + "')";
  }
  if (port) {
    int number = 0;
    const char* end = port->data() + port->size();
    const auto [ptr, ec] = std::from_chars(port->data(), end, number);
    // The end test refuses "80x", and also "1:2", which is what is left of "host:1:2" after its
    // first colon. Both 0 and 65536 fall outside the range.
    if (port->empty() || ec != std::errc() || ptr != end || number < 1 || number > 65535)
      return "has a port that is not from 1 to 65535 ('" + *port + "')";
  }
  return std::nullopt;
}

// `label` is the option or the variable the address came from.
std::string CheckedUrl(const std::string& label, const std::string& text) {
  if (text.empty()) return text;  // no endpoint: that service is off
  if (const auto why = WhyNoAddress(text)) Fail(label + ": '" + text + "' " + *why);
  return text;
}

std::string ParseUrl(const std::string& option, const std::string& text) { return CheckedUrl("option " + option, text); }

// `label` is the option or the variable the file came from.
std::string CheckedCaFile(const std::string& label, const std::string& file) {
  // Reached with an empty name only from the option, as in "--ca-file=": ResolveCaFile returns
  // before this call when the variable is empty.
  if (file.empty()) Fail(label + " needs a file of CA certificates");
  std::error_code ec;
  // A folder can pass the access test below, so it is ruled out first. With `ec` a missing file
  // raises no exception here; it just gives false, and access then supplies the reason.
  if (std::filesystem::is_directory(file, ec)) Fail(label + ": '" + file + "' is a folder, not a file of CA certificates");
  if (::access(file.c_str(), R_OK) != 0) Fail(label + ": cannot read '" + file + "': " + std::strerror(errno));
  return file;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // Both tables below hold pointers or references into this local, so they must not be used after
  // the function returns.
  CommandLine cl;
  using Setter = std::function<void(const std::string& option, const std::string& value)>;
  // A flag can only be switched on, so repeating one changes nothing. For a valued option given
  // twice, the last value wins.
  const std::map<std::string, bool*> flags = {
      {"--headless", &cl.headless}, {"--autoplay", &cl.autoplay}, {"--fps-overlay", &cl.fpsOverlay},
      {"--help", &cl.help},         {"-h", &cl.help},             {"--version", &cl.version},
      {"--dry-run", &cl.dryRun}};
  const std::map<std::string, Setter> valued = {
      {"--autoplay-spread",
       [&](auto& o, auto& v) {
         // A number too small to stay above 0 as a float is refused rather
         // than turned into 0.
         const double wide = ParsePositive(o, v);
         // The upper bound is tested on the double first, so a value too large for a float is
         // never cast. The second test catches one like 1e-60, which is above 0 as a double but 0
         // as a float.
         if (wide > kMaxAutoplaySpread || static_cast<float>(wide) <= 0) {
           char most[16];
           std::snprintf(most, sizeof most, "%g", static_cast<double>(kMaxAutoplaySpread));
           Fail("option " + o + ": '" + v + "' is outside the range of a spread (above 0, at most " + most + ")");
         }
         cl.autoplaySpread = static_cast<float>(wide);
       }},
      {"--rounds",
       [&](auto& o, auto& v) {
         cl.rounds = ParseWhole<int>(o, v, 1, "a whole number");
       }},
      {"--seconds", [&](auto& o, auto& v) { cl.seconds = ParsePositive(o, v); }},
      {"--seed", [&](auto& o, auto& v) { cl.seed = ParseWhole<std::uint64_t>(o, v, 0, "a whole number of 0 or more"); }},
      {"--data-dir",
       [&](auto& o, auto& v) {
         if (v.empty()) Fail("option " + o + " needs a folder");
         cl.dataDir = v;
       }},
      {"--config-url", [&](auto& o, auto& v) { cl.configUrl = ParseUrl(o, v); }},
      {"--logging-url", [&](auto& o, auto& v) { cl.loggingUrl = ParseUrl(o, v); }},
      {"--geo-url", [&](auto& o, auto& v) { cl.geoUrl = ParseUrl(o, v); }},
      {"--ca-file", [&](auto& o, auto& v) { cl.caFile = CheckedCaFile("option " + o, v); }},
      {"--outbox-limit",
       [&](auto& o, auto& v) { cl.outboxLimit = ParseWhole<std::uint64_t>(o, v, 1, "a whole number of beacons"); }},
      {"--screenshot",
       [&](auto& o, auto& v) {
         if (v.empty()) Fail("option " + o + " needs a file name");
         cl.screenshot = v;
       }},
      {"--frame-log",
       [&](auto& o, auto& v) {
         if (v.empty()) Fail("option " + o + " needs a file name");
         cl.frameLog = v;
       }},
      {"--log-level",
       [&](auto& o, auto& v) {
         engine::LogLevel level;
         if (!engine::ParseLogLevel(v, level))
           Fail("option " + o + ": '" + v + "' is not one of debug, info, warning, error, none");
         // The name is stored, not the level. main parses it again without looking at the result,
         // and relies on this check having passed.
         cl.logLevel = v;
       }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inlineValue;
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = option.substr(eq + 1);
      option = option.substr(0, eq);
    }
    if (auto f = flags.find(option); f != flags.end()) {
      // Tests whether a value is present, not whether it has text, so "--headless=" is refused
      // too.
      if (inlineValue) Fail("option " + option + " takes no value");
      *f->second = true;
      continue;
    }
    auto v = valued.find(option);
    if (v == valued.end()) {
      if (option.rfind("-", 0) == 0) Fail("unknown option " + option + " (see --help)");
      Fail("unexpected argument '" + option + "' (see --help)");
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) Fail("option " + option + " needs a value");
      // The next argument is taken whatever it looks like, so in "--rounds -5" the -5 reaches
      // ParseWhole and is refused there for being below 1. The increment keeps the loop from
      // reading it again as an option.
      inlineValue = args[++i];
    }
    v->second(option, *inlineValue);
  }
  return cl;
}

std::optional<std::string> WhyNotWritable(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(file);
  // Asked before the existence test, since a folder exists as well and may be writable.
  if (fs::is_directory(path, ec)) return std::string("it is a folder");
  if (fs::exists(path, ec)) {
    if (::access(path.c_str(), W_OK) != 0) return std::string(std::strerror(errno));
    // It is replaced through a temporary beside it.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Replacing a file by renaming another over it changes the folder's entries, which takes write
    // and search permission on the folder as well as the file's own. A bare name such as
    // "shot.png" has no parent path, so "." stands in.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "its folder: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  // Made and removed again, so the folder's every rule (existence,
  // permissions, a read-only file system) has had its say.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // O_EXCL makes open fail if the name has appeared since the test above. Past this line the file
  // is therefore one this call created, and the unlink removes nobody else's.
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  ::unlink(path.c_str());
  return std::nullopt;
}

Endpoints ResolveEndpoints(const CommandLine& cl, const EnvironmentLookup& environment, const Endpoints& defaults) {
  // The application's variables: BRIMPLE_CONFIG_URL and so on for the game.
  auto pick = [&](const std::optional<std::string>& fromCommandLine, const char* name, const std::string& fallback) {
    if (fromCommandLine) return *fromCommandLine;  // checked by the parser
    const std::string variable = engine::Application::EnvironmentName(name);
    // A variable that is set but empty gives a pointer to "", not null, so it returns the empty
    // address and does not reach the default.
    if (const char* value = environment(variable.c_str())) return CheckedUrl(variable, value);
    return fallback;
  };
  // The order must follow the fields of Endpoints: all three are strings, so a swap would still
  // compile.
  return {pick(cl.configUrl, "CONFIG_URL", defaults.config), pick(cl.loggingUrl, "LOGGING_URL", defaults.logging),
          pick(cl.geoUrl, "GEO_URL", defaults.geo)};
}

std::string ResolveCaFile(const CommandLine& cl, const EnvironmentLookup& environment) {
  if (cl.caFile) return *cl.caFile;  // checked by the parser
  const std::string variable = engine::Application::EnvironmentName("CA_FILE");
  const char* value = environment(variable.c_str());
  // Empty has to return here, because CheckedCaFile refuses an empty name.
  if (value == nullptr || *value == '\0') return "";
  return CheckedCaFile(variable, value);
}

void CheckTheRunEnds(const CommandLine& cl) {
  // "--headless --rounds 3" is refused; adding --autoplay or "--seconds 10" lets it pass. main
  // asks after a missing display may have switched on both headless and autoplay, so a plain
  // "--rounds 3" passes there too.
  if (cl.headless && !cl.autoplay && cl.rounds && !cl.seconds)
    Fail("option --rounds: a headless run without --autoplay loses no round (nobody taps); add --autoplay, or "
         "--seconds to end it");
}

void CheckOutputFiles(const CommandLine& cl) {
  const std::pair<const char*, const std::optional<std::string>*> files[] = {{"--screenshot", &cl.screenshot},
                                                                             {"--frame-log", &cl.frameLog}};
  for (const auto& [option, file] : files) {
    // `file` points at the optional, so *file asks whether the option was given and **file is the
    // name. main clears the screenshot of a headless run beforehand, so that path is not probed.
    if (!*file) continue;
    if (const auto why = WhyNotWritable(**file)) Fail("option " + std::string(option) + ": cannot write '" + **file + "': " + *why);
  }
}

std::string CommandLineHelp() {
  // The limits and defaults in this text are typed by hand, so a change to kMaxAutoplaySpread or
  // to the option tables has to be repeated here. The raw string ends at the first parenthesis
  // followed directly by a double quote, so the text must not contain that pair.
  return R"(Usage: brimple [options]

Brimple: stack the sliding bricks as high as you can. Tap (Space, click or touch)
to drop the brick; drop it right on the one below for a perfect placement.

Options:
  --headless            run without a window or sound, on a virtual clock
  --autoplay            let the auto-player place the bricks, start and restart rounds
  --autoplay-spread X   auto-player's target half-width, above 0 and at most 2
                        (default 0.5 with --autoplay; smaller plays closer to perfect)
  --rounds N            quit after N lost rounds (1 or more). With the default
                        spread rounds end within a few dozen bricks; at a small
                        spread (0.1) the auto-player hardly ever misses, so a
                        headless auto-play run with --rounds and no --seconds also
                        ends when one round passes 2000 placements. Headless,
                        --rounds needs --autoplay or --seconds (nobody taps)
  --seconds S           quit after S seconds of game time (this alone then decides,
                        so long towers can be played on purpose)
  --seed N              seed the random source (headless runs are then reproducible)
  --data-dir DIR        keep preferences and saved data in DIR
                        (default $BRIMPLE_DATA_DIR, else $XDG_DATA_HOME/brimple,
                        else ~/.local/share/brimple; an --autoplay run without
                        --data-dir uses a throwaway folder)
  --config-url URL      remote configuration endpoint (or $BRIMPLE_CONFIG_URL)
  --logging-url URL     telemetry endpoint (or $BRIMPLE_LOGGING_URL)
  --geo-url URL         country lookup endpoint (or $BRIMPLE_GEO_URL)
                        A URL is http:// or https:// with a host (the variables
                        are checked as the options are); an empty one turns that
                        service off. The default for all three is the
                        development backend on 127.0.0.1:8080
  --ca-file FILE        trust the CA certificates in FILE (PEM) for https endpoints,
                        in place of the system's store (or $BRIMPLE_CA_FILE)
  --outbox-limit N      keep at most N beacons waiting for the telemetry endpoint
                        (default 100000); past it the oldest are dropped, and
                        how many is reported once the endpoint answers
  --screenshot FILE     window mode: write a PNG of the last frame when quitting
                        (checked at start; exit 1 if it cannot be written at the end)
  --fps-overlay         show the frame statistics overlay from the start (F3 toggles)
  --frame-log FILE      write one CSV line of timings per frame (milliseconds):
                        start_ms,frame_ms,update_ms,physics_ms,render_ms,swap_ms,wait_ms
                        (checked at start)
  --log-level LEVEL     debug, info, warning, error or none (default info)
  --help                show this help and exit
  --version             print the version and exit
  --dry-run             check the options, the endpoint variables and the files to
                        write, then exit without playing (0, or 2 and one line)

Keys: Space taps, Esc quits, F11 toggles fullscreen, F3 the frame statistics.
A run with --autoplay, --rounds or --seconds, and every headless run, prints one
JSON line to stdout for each lost round: {"round":N,"score":S,"bricks":B,"perfects":P}
(a window game played by hand prints none).
Exit codes: 0 normal end, 1 start-up failure (or the screenshot not written),
2 bad command line or endpoint variable (one line names it).
)";
}
