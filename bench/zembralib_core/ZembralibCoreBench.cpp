// Costs of the library's request path: building the configuration request's
// query string, and a whole GET through HttpReq to a loopback server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "zembralib/core/HttpUtils.h"

namespace {

using zembra::HttpUtils;

// The four attributes the configuration request sends.
std::vector<std::pair<std::string, std::string>> RequestAttributes() {
  return {{"device_id", "5f0c3a9e7b2d41c8a6e0f19d2b7c4e88"},
          {"system", "brimple"},
          {"env", "production"},
          {"app_version", "1.4.2 (build 77)"}};
}

void BM_DictionaryToQueryString(benchmark::State& state) {
  const auto attributes = RequestAttributes();
  for (auto _ : state) benchmark::DoNotOptimize(HttpUtils::DictionaryToQueryString(attributes));
}
BENCHMARK(BM_DictionaryToQueryString);

void BM_DictionaryToQueryStringGeneralValues(benchmark::State& state) {
  nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
  for (const auto& [key, value] : RequestAttributes()) attributes[key] = value;
  attributes["level"] = 12;
  attributes["speed"] = 0.25;
  for (auto _ : state) benchmark::DoNotOptimize(HttpUtils::DictionaryToQueryString(attributes));
}
BENCHMARK(BM_DictionaryToQueryStringGeneralValues);

// A GET answered at once by a cpp-httplib server on 127.0.0.1; the figure
// is the whole round trip as the caller sees it (request built, handed to
// the curl worker, answered, task completed, caller resumed).
void BM_HttpGetLoopback(benchmark::State& state) {
  httplib::Server server;
  server.Get("/brimple/config.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"_version":"1.0.0","tap_sleep":0.25})", "application/json");
  });
  // Without it the server's split writes meet delayed ACKs (40 ms each).
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/brimple/config.json?" +
                          HttpUtils::DictionaryToQueryString(RequestAttributes());

  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(HttpUtils::HttpReq<std::string>(url).Get());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  }
  server.stop();
  serving.join();
}
BENCHMARK(BM_HttpGetLoopback)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
