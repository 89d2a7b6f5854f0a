#pragma once
// A quit during the game's start-up: some runs are ended by SIGTERM (the
// game quits through the library, as on closing the window) while the
// start-up still waits for the country, which a port that never answers
// keeps it doing. Such a run is a clean quit: everything it recorded must
// reach the store, with no gap in its numbers. Also the other runs whose
// endpoints are ports of the test's that never serve: a run at the outbox's
// bound, with its logging endpoint refusing every connection.
#include <chrono>
#include <optional>
#include <random>
#include <string>

namespace chaos {

// A port of 127.0.0.1 that takes connections (in its backlog) and never
// answers them; or, `refusing`, one that refuses every connection (an
// endpoint that is down).
class SilentPort {
 public:
  explicit SilentPort(bool refusing = false);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Whether a run quits during its start-up (one in six), and how long after
// the start-up has begun: up to 300 ms.
std::optional<std::chrono::milliseconds> DrawStartupQuit(std::mt19937_64& random);

// Whether a run plays with its logging endpoint down and the outbox's bound
// lowered to what it returns (one in eight, 1,000 to 3,000 beacons), so the
// bound is reached: the oldest beacons, of every run, go, counted.
std::optional<std::uint64_t> DrawBoundRun(std::mt19937_64& random);

// The log line that says the start-up has begun: the shipped settings were read.
inline constexpr const char* kStartupBegunLine = "Successfully loaded Default config settings file";

}  // namespace chaos
