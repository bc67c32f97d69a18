// The library's own cost of one send: one message to 100 targets through a machine that answers
// every exchange at once, so what is measured is selection, preparation, plans, threads and
// outcomes. Reports the time per target. Set CORVANTA_BENCH_MAX_PARALLEL to bound the lanes.
#include <benchmark/benchmark.h>

#include <corvanta/notify.hpp>
#include "support/fake_machine.hpp"
#include "support/test_service.hpp"

namespace corvanta {
namespace {

constexpr int target_count = 100;

Plan post_message(SendContext&, const PieceContext& piece) {
  HttpRequest request{.method = Method::Post, .url = "https://hooks.example/send"};
  request.body = std::make_shared<const std::string>(piece.body);
  return Plan::http(std::move(request), [](HttpResult result) {
    if (!result) return Plan::fail(std::move(result.error()));
    return result->status < 300 ? Plan::done() : Plan::fail(Error::Http{result->status, ""});
  });
}

void SendToHundredTargets(benchmark::State& state) {
  const ServiceDescriptor descriptor = testing::test_descriptor();
  auto machine = std::make_shared<testing::FakeMachine>();
  Notifier notifier = notifier_with_machine(machine);
  for (int i = 0; i < target_count; ++i) {
    testing::TestService* service = nullptr;
    notifier.targets.push_back(testing::test_target(descriptor, "test://host" + std::to_string(i), &service));
    service->plan_for = post_message;
  }
  const NotifyMessage message{.title = "Backup finished", .body = "The nightly backup of /home finished."};
  for (auto _ : state) {
    std::vector<Outcome> outcomes = notifier_send(notifier, message);
    benchmark::DoNotOptimize(outcomes);
    machine->calls.clear();
    machine->requests.clear();
  }
  state.counters["per_target"] = benchmark::Counter(static_cast<double>(state.iterations()) * target_count,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SendToHundredTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
