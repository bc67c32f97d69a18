// The command line's hot paths: a render of the run board with 10 runs of 5 steps each, and a
// completion request of a profile name among 200 profiles.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/completion.hpp"
#include "cli/run_board.hpp"
#include "engine/live_run.hpp"
#include "engine/run_registry.hpp"
#include "state/run_rows.hpp"
#include "state/state_store.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Registers 10 runs named collection-0 to collection-9, each with the same 5 steps, in a fresh
// state store and a registry, then times the board's render of them alone; it stops with an error
// if the store cannot open or a run cannot be registered.
void BM_RenderRunBoard(benchmark::State& state) {
  TemporaryFolder folder;
  auto store = open_state_database(folder / "state");
  if (!store) {
    state.SkipWithError("no state store");
    return;
  }
  auto registry = std::make_shared<RunRegistry>();
  // Holds every LiveRun made here until the function ends.
  std::vector<std::shared_ptr<LiveRun>> runs;
  for (int i = 0; i < 10; ++i) {
    auto guard = register_run(*store, "collection-" + std::to_string(i), request::Backup{}, Trigger::Cli);
    if (!guard) {
      state.SkipWithError("no run");
      return;
    }
    auto run = std::make_shared<LiveRun>(std::move(*guard), registry->observer());
    std::vector<StepRecord> steps;
    for (int s = 0; s < 5; ++s) {
      steps.push_back(StepRecord{.label = "step " + std::to_string(s),
                                 .status = s < 2 ? RunStatus::Succeeded : RunStatus::Running,
                                 .results = {ResultRecord{.text = "backed up 1a2b3c4d"}}});
    }
    run->set_run_steps(steps);
    registry->register_live_run(run);
    runs.push_back(std::move(run));
  }
  RunBoard board;
  board.connect(registry);
  std::size_t lines = 0;
  for (auto _ : state) {
    // Only the count of the first list of lines is kept; the second list is ignored.
    board.render([&](std::vector<std::string> live, std::vector<std::string>) { lines = live.size(); });
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_RenderRunBoard);

void BM_CompleteProfileName(benchmark::State& state) {
  const CommandDef table = build_command();
  std::vector<std::string> names;
  // Odd indexes get "docs-" and even ones "photos-" (photos-0, docs-1, photos-2, …), 100 names of
  // each.
  for (int i = 0; i < 200; ++i) names.push_back((i % 2 ? "docs-" : "photos-") + std::to_string(i));
  const std::vector<std::string> words{"quarrytide", "backup", "-c", "docs-1"};
  for (auto _ : state) {
    // The name source returns all 200 names whatever NameKind is asked, so any narrowing is done
    // by complete_words itself.
    auto candidates = complete_words(table, words, [&](NameKind) { return names; });
    benchmark::DoNotOptimize(candidates);
  }
}
BENCHMARK(BM_CompleteProfileName);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
