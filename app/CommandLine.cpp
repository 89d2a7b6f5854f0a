#include "app/CommandLine.h"

#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <type_traits>
#include <map>

#include "engine/core/Log.h"

namespace {

[[noreturn]] void Fail(const std::string& message) { throw CommandLineError{message}; }

template <class T>
T ParseNumber(const std::string& option, const std::string& text, const char* what) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    if constexpr (std::is_integral_v<T>) {
      Fail("option " + option + ": '" + text + "' is out of range (" + std::to_string(std::numeric_limits<T>::min()) +
           " to " + std::to_string(std::numeric_limits<T>::max()) + ")");
    } else {
      Fail("option " + option + ": '" + text + "' is out of range");
    }
  }
  if (ec != std::errc() || ptr != end || text.empty())
    Fail("option " + option + ": '" + text + "' is not " + what);
  return value;
}

double ParsePositive(const std::string& option, const std::string& text) {
  const double v = ParseNumber<double>(option, text, "a number");
  if (!std::isfinite(v) || v <= 0) Fail("option " + option + ": '" + text + "' must be a number above 0");
  return v;
}

std::string ParseUrl(const std::string& option, const std::string& text) {
  if (text.empty()) return text;  // no endpoint: that service is off
  if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0)
    Fail("option " + option + ": '" + text + "' is not an http:// or https:// address");
  return text;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  using Setter = std::function<void(const std::string& option, const std::string& value)>;
  const std::map<std::string, bool*> flags = {
      {"--headless", &cl.headless}, {"--autoplay", &cl.autoplay}, {"--fps-overlay", &cl.fpsOverlay},
      {"--help", &cl.help},         {"-h", &cl.help},             {"--version", &cl.version}};
  const std::map<std::string, Setter> valued = {
      {"--autoplay-spread",
       [&](auto& o, auto& v) {
         // The spread is a float: a number beyond its range or too small to
         // stay above 0 in it is refused rather than turned into infinity or 0.
         const double wide = ParsePositive(o, v);
         if (wide > std::numeric_limits<float>::max() || static_cast<float>(wide) <= 0)
           Fail("option " + o + ": '" + v + "' is outside the range of a spread");
         cl.autoplaySpread = static_cast<float>(wide);
       }},
      {"--rounds",
       [&](auto& o, auto& v) {
         const int n = ParseNumber<int>(o, v, "a whole number");
         if (n <= 0) Fail("option " + o + ": '" + v + "' must be at least 1");
         cl.rounds = n;
       }},
      {"--seconds", [&](auto& o, auto& v) { cl.seconds = ParsePositive(o, v); }},
      {"--seed", [&](auto& o, auto& v) { cl.seed = ParseNumber<std::uint64_t>(o, v, "a whole number of 0 or more"); }},
      {"--data-dir",
       [&](auto& o, auto& v) {
         if (v.empty()) Fail("option " + o + " needs a folder");
         cl.dataDir = v;
       }},
      {"--config-url", [&](auto& o, auto& v) { cl.configUrl = ParseUrl(o, v); }},
      {"--logging-url", [&](auto& o, auto& v) { cl.loggingUrl = ParseUrl(o, v); }},
      {"--geo-url", [&](auto& o, auto& v) { cl.geoUrl = ParseUrl(o, v); }},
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
  if (fs::is_directory(path, ec)) return std::string("it is a folder");
  if (fs::exists(path, ec)) {
    if (::access(path.c_str(), W_OK) != 0) return std::string(std::strerror(errno));
    // It is replaced through a temporary beside it.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "its folder: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  // Made and removed again, so the folder's every rule (existence,
  // permissions, a read-only file system) has had its say.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  ::unlink(path.c_str());
  return std::nullopt;
}

std::string CommandLineHelp() {
  return R"(Usage: brimple [options]

Brimple: stack the sliding bricks as high as you can. Tap (Space, click or touch)
to drop the brick; drop it right on the one below for a perfect placement.

Options:
  --headless            run without a window or sound, on a virtual clock
  --autoplay            let the auto-player place the bricks, start and restart rounds
  --autoplay-spread X   auto-player's target half-width (default 0.5 with --autoplay;
                        smaller plays closer to perfect)
  --rounds N            quit after N lost rounds. With the default spread rounds
                        end within a few dozen bricks; at a small spread (0.1) the
                        auto-player hardly ever misses, so a headless auto-play run
                        with --rounds and no --seconds also ends when one round
                        passes 2000 placements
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
                        An empty URL turns that service off; the default for
                        all three is the development backend on 127.0.0.1:8080
  --screenshot FILE     window mode: write a PNG of the last frame when quitting
                        (checked at start; exit 1 if it cannot be written at the end)
  --fps-overlay         show the frame statistics overlay from the start (F3 toggles)
  --frame-log FILE      write one CSV line of timings per frame (milliseconds):
                        start_ms,frame_ms,update_ms,physics_ms,render_ms,swap_ms,wait_ms
  --log-level LEVEL     debug, info, warning, error or none (default info)
  --help                show this help and exit
  --version             print the version and exit

Keys: Space taps, Esc quits, F11 toggles fullscreen, F3 the frame statistics.
Each lost round prints one JSON line: {"round":N,"score":S,"bricks":B,"perfects":P}
Exit codes: 0 normal end, 1 start-up failure (or the screenshot not written),
2 bad command line.
)";
}
