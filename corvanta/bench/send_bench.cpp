// The library's own cost of one send: one message to 100 targets through a machine that answers
// every exchange at once, so what is measured is selection, preparation, plans, handing lanes to
// the notifier's workers and outcomes; and once more over loopback. Reports the time per target.
// The first two keep one notifier, as a resident sender would, and send once before timing; the
// last makes a notifier for each send, so its workers are started and joined every time. Set
// CORVANTA_BENCH_MAX_PARALLEL to bound the lanes.
#include <benchmark/benchmark.h>

#include <optional>

#include "http1/exchange.hpp"
#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include <corvanta/system_machine.hpp>
#include "support/fake_machine.hpp"
#include "support/loopback.hpp"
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

const NotifyMessage message{.title = "Backup finished", .body = "The nightly backup of /home finished."};

Notifier hundred_targets(const ServiceDescriptor& descriptor, std::shared_ptr<testing::FakeMachine> machine) {
  Notifier notifier = notifier_with_machine(std::move(machine));
  for (int i = 0; i < target_count; ++i) {
    testing::TestService* service = nullptr;
    notifier.targets.push_back(testing::test_target(descriptor, "test://host" + std::to_string(i), &service));
    service->plan_for = post_message;
  }
  return notifier;
}

void SendToHundredTargets(benchmark::State& state) {
  const ServiceDescriptor descriptor = testing::test_descriptor();
  auto machine = std::make_shared<testing::FakeMachine>();
  const Notifier notifier = hundred_targets(descriptor, machine);
  (void)notifier_send(notifier, message);  // the workers are started once, as a resident sender's are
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

// The same over loopback: 100 JSON webhooks on one plain HTTP server through the system machine,
// so that the network's share shows beside the library's own.
void SendToHundredLoopbackTargets(benchmark::State& state) {
  testing::LoopbackServer server(testing::answer_all(testing::http_response(200, "{}")));
  Notifier notifier = notifier_with_machine(std::make_shared<SystemMachine>(Agent{.caches = new_agent_caches()}));
  std::string urls;
  for (int i = 0; i < target_count; ++i) {
    urls += "json://127.0.0.1:" + std::to_string(server.port()) + "/hook" + std::to_string(i) + " ";
  }
  if (!parse_url_list(notifier, urls).empty()) state.SkipWithError("the URLs were refused");
  (void)notifier_send(notifier, message);  // the workers and the kept connections, once
  for (auto _ : state) {
    std::vector<Outcome> outcomes = notifier_send(notifier, message);
    if (!outcome_summary(outcomes)) state.SkipWithError("a delivery failed");
    benchmark::DoNotOptimize(outcomes);
  }
  state.counters["per_target"] = benchmark::Counter(static_cast<double>(state.iterations()) * target_count,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SendToHundredLoopbackTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

// One send per notifier, as the program sends a notification: the workers are started for the
// send and joined when the notifier is dropped (both timed; making the targets is not).
void SendToHundredTargetsOnFreshNotifiers(benchmark::State& state) {
  const ServiceDescriptor descriptor = testing::test_descriptor();
  auto machine = std::make_shared<testing::FakeMachine>();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Notifier> notifier(hundred_targets(descriptor, machine));
    state.ResumeTiming();
    std::vector<Outcome> outcomes = notifier_send(*notifier, message);
    benchmark::DoNotOptimize(outcomes);
    notifier.reset();
    state.PauseTiming();
    machine->calls.clear();
    machine->requests.clear();
    state.ResumeTiming();
  }
  state.counters["per_target"] = benchmark::Counter(static_cast<double>(state.iterations()) * target_count,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SendToHundredTargetsOnFreshNotifiers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
