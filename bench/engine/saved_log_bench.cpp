// Lines per second appended to a run's saved log through `LiveRun::write_line`, as a step's
// relayed rustic output reaches it: one short line a call, each written to the file as it comes.
// A fresh run takes over before the log reaches its size limit, so every line measured is
// written rather than kept for the tail. Run: build/bench/engine_bench
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "engine/live_run.hpp"
#include "state/run_rows.hpp"
#include "state/state_store.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

std::unique_ptr<LiveRun> new_run(const StateStore& store) {
  auto guard = QT_MUST(register_run(store, "home", request::Backup{}, Trigger::Cli));
  return std::make_unique<LiveRun>(std::move(guard), std::make_shared<const ChangeObserver>([](std::string_view) {}));
}

void SavedLogLinesPerSecond(benchmark::State& state) {
  const TemporaryFolder folder;
  {
    const StateStore store = QT_MUST(open_state_database(folder.path() / "state"));
    const std::string line = "[INFO] using config /home/user/.config/rustic/home.toml, reading 12 345 files";
    // Well below the limit, so that no line of a run goes to the tail.
    const std::uint64_t lines_per_run = saved_log_limit / (2 * (line.size() + 64));
    auto run = new_run(store);
    std::uint64_t written = 0;
    for (auto _ : state) {
      if (written == lines_per_run) {
        state.PauseTiming();
        benchmark::DoNotOptimize(run->end_saved_log());
        run = new_run(store);
        written = 0;
        state.ResumeTiming();
      }
      run->write_line(0, 1, line);
      ++written;
    }
    benchmark::DoNotOptimize(run->end_saved_log());
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}
BENCHMARK(SavedLogLinesPerSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarrytide

