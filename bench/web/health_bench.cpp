// /health over 8 keep-alive connections: requests per second and the 99th percentile of a
// request's time, each connection a thread of its own sending one request after another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "support/test_router.hpp"
#include "web/router.hpp"
#include "web/web_client.hpp"

namespace quarrytide {
namespace {

// Each timed iteration sends 500 requests on each of the 8 connections at once. The server and the
// connections are made before the loop, so their setup is never timed. Latencies gather over all
// iterations, so the percentile at the end covers every answered request.
void HealthOverKeepAlive(benchmark::State& state) {
  constexpr int connections = 8;
  constexpr int requests = 500;  // per connection and iteration
  WebServerRunner server(make_test_router({}));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < connections; ++i) clients.push_back(std::make_unique<RawClient>(server.port()));
  std::vector<double> latencies;
  std::size_t answered = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> per_client(connections);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      // Each thread writes only its own slot of per_client, so the threads share no vector; the
      // slots are merged only after every thread is joined.
      threads.emplace_back([&, c] {
        for (int i = 0; i < requests; ++i) {
          const auto start = std::chrono::steady_clock::now();
          clients[c]->send("GET /health HTTP/1.1\r\nHost: b\r\n\r\n");
          // A failed answer ends that connection's run early, so its missing requests lower both
          // the count and the latency sample rather than showing as slow ones.
          if (!clients[c]->answer()) return;
          per_client[c].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& times : per_client) {
      latencies.insert(latencies.end(), times.begin(), times.end());
      answered += times.size();
    }
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  // The sorted times are indexed at size * 99 / 100: of 4,000 latencies that is index 3,960, with
  // 39 above it. With nothing answered the figure is 0.
  state.counters["p99_us"] = latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100];
}
BENCHMARK(HealthOverKeepAlive)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
