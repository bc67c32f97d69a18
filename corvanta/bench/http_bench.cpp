// The gain of keep-alive over TLS: 1000 sequential small POSTs to a loopback TLS server, once
// over one pooled connection and once with a new connection (TCP and TLS handshake) for each.
// Reports both times and their ratio (new connections / pooled).
#include <benchmark/benchmark.h>

#include <chrono>

#include "http1/exchange.hpp"
#include "support/loopback.hpp"

namespace corvanta {
namespace {

constexpr int post_count = 1000;

double seconds_for_posts(const Agent& agent, const std::string& url) {
  HttpRequest request{.method = Method::Post, .url = url};
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::make_shared<const std::string>(R"({"message":"backup finished"})");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < post_count; ++i) {
    auto response = http_execute(agent, request);
    if (!response || response->status != 200) throw std::runtime_error("the loopback server did not answer");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PooledVersusNewTlsConnections(benchmark::State& state) {
  const auto& certificates = testing::trusted_certificates();
  testing::LoopbackServer kept(testing::answer_all(testing::http_response(200, "ok")), &certificates);
  testing::LoopbackServer closing(
      testing::answer_all(testing::http_response(200, "ok", "Connection: close\r\n")), &certificates);
  const Agent agent{.caches = new_agent_caches()};
  double pooled = 0;
  double fresh = 0;
  for (auto _ : state) {
    pooled += seconds_for_posts(agent, "https://localhost:" + std::to_string(kept.port()) + "/hook");
    fresh += seconds_for_posts(agent, "https://localhost:" + std::to_string(closing.port()) + "/hook");
  }
  state.counters["pooled_s"] = pooled / static_cast<double>(state.iterations());
  state.counters["new_connection_s"] = fresh / static_cast<double>(state.iterations());
  state.counters["ratio"] = fresh / pooled;
}
BENCHMARK(PooledVersusNewTlsConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
