#pragma once
// Game-like beacon batches for the devserver's benchmarks: a mix of the
// events a round produces, with experiments, frame rates and scores.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/devserver/BatchFixture.h"

namespace devbench {

using devtest::BeaconSpec;

// One batch of `size` beacons from `device`, run `run`, starting at record `firstRecord`.
inline std::vector<BeaconSpec> GameLikeBeacons(std::mt19937& rng, int size, std::int64_t firstRecord,
                                               std::int64_t timeMs) {
  static const char* const kEvents[] = {"level.ready", "level.start", "level.lost", "level.restart", "app.keepalive",
                                        "ui.button_click", "special.perfect_series"};
  std::vector<BeaconSpec> specs(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    BeaconSpec& s = specs[static_cast<std::size_t>(i)];
    s.event = kEvents[rng() % 7];
    const int level = 1 + static_cast<int>(rng() % 40);
    s.data = s.event == std::string("level.lost")
                 ? devtest::ordered_json{{"level_num", level}, {"score", static_cast<int>(rng() % 60)}}
                 : devtest::ordered_json{{"level_num", level}};
    s.record_num = firstRecord + i;
    s.session_num = 1 + static_cast<int>(rng() % 3);
    s.experiments = devtest::ordered_json{{"tapsleep_v1", rng() % 2 ? "0.3" : "0.25"},
                                          {"speed_1_2_3", std::to_string(1 + rng() % 3)},
                                          {"towercolour_red_blue", rng() % 2 ? "red" : "blue"}};
    s.fps_data = devtest::ordered_json{{"fps_avg", 30 + static_cast<int>(rng() % 31)}, {"fps_duration", 1.0}};
    s.time_ms = timeMs + i;
  }
  return specs;
}

// Batch bodies for `clients` clients, `batches` of `size` beacons each, from
// installations named after `tag` (one per client): a new tag makes every
// beacon new to the store.
inline std::vector<std::vector<std::string>> ClientBodies(std::mt19937& rng, const std::string& tag, int clients,
                                                          int batches, int size) {
  std::vector<std::vector<std::string>> bodies(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    const auto installation = tag + "-" + std::to_string(c);
    for (int b = 0; b < batches; ++b) {
      bodies[static_cast<std::size_t>(c)].push_back(devtest::Batch(
          GameLikeBeacons(rng, size, std::int64_t{b} * size, devtest::NowMs()), devtest::Commons(installation)));
    }
  }
  return bodies;
}

// Posts every client's bodies from a thread of its own, on one kept
// connection each, client c to ports[c % ports.size()] of 127.0.0.1.
// Answers how many posts were not stored (no answer or not 200).
inline int PostFromClients(const std::vector<int>& ports, const std::vector<std::vector<std::string>>& bodies) {
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < bodies.size(); ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", ports[c % ports.size()]);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as the game's HTTP client does
      for (const auto& body : bodies[c]) {
        const auto r = client.Post("/p1", body, "application/json");
        if (!r || r->status != 200) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  return failed;
}

}  // namespace devbench
