// A collection's page over 1,000 stored runs (and 200 older ones left out): the model loaded from
// the state store, then its content rendered into the base page, as one page request or one live
// re-rendering does; one collection's page among 10, 100 and 400. Run: build/bench/ui_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support/collections.hpp"
#include "state/run_rows.hpp"
#include "support/temporary_folder.hpp"
#include "ui/collection_page.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_models.hpp"

namespace quarrytide {
namespace {

constexpr int stored_runs = 1200;

Configuration collection_with_runs(const TemporaryFolder& folder) {
  Configuration configuration = bench_configuration(folder.path(), 1);
  const StateStore& store = *configuration.services->store;
  for (int run = 0; run < stored_runs; ++run) {
    RunGuard guard = QT_MUST(register_run(store, bench_collection(0), request::Backup{}, Trigger::Schedule));
    guard.record.status = RunStatus::Succeeded;
    guard.record.label = "backup";
    guard.record.finished = Timestamp{guard.record.started.seconds + 60, 0};
    guard.record.results = {{ResultLevel::Success, std::nullopt, "backed up", {}}};
    if (!save_run_record(store, guard.record, guard.request)) std::abort();
  }
  return configuration;
}

void CollectionPageModelOf1000Runs(benchmark::State& state) {
  const TemporaryFolder folder;
  const Configuration configuration = collection_with_runs(folder);
  const ListingsInProgress listings;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        load_collection_page_model(configuration, listings, bench_collection(0), std::nullopt, std::nullopt, false));
  }
}

void CollectionPageRenderOf1000Runs(benchmark::State& state) {
  const TemporaryFolder folder;
  const Configuration configuration = collection_with_runs(folder);
  const ListingsInProgress listings;
  const auto model =
      load_collection_page_model(configuration, listings, bench_collection(0), std::nullopt, std::nullopt, false);
  if (!model) std::abort();
  for (auto _ : state) {
    std::string content = render_collection_in_layout(*model, "/sub").html;
    auto page = wrap_in_layout({}, "collection-0", LiveQuery{.v = 1}, true, "/sub", std::move(content));
    benchmark::DoNotOptimize(page);
  }
}

BENCHMARK(CollectionPageModelOf1000Runs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CollectionPageRenderOf1000Runs)->UseRealTime()->Unit(benchmark::kMillisecond);

// One collection's page among 10, 100 or 400 collections (each with a copy target) whose profile
// files lie in a profile folder, each holding its password and readable by others, as a
// configuration loaded from the disk has them: the model loaded and rendered, as one page request
// or one live re-rendering does. Its time should not follow the number of collections.
void CollectionPageAmongCollections(benchmark::State& state) {
  const TemporaryFolder folder;
  const int count = static_cast<int>(state.range(0));
  Configuration configuration = bench_configuration(folder.path(), count);
  const std::filesystem::path profiles = folder.path() / "profiles";
  std::filesystem::create_directories(profiles);
  for (auto& [name, profile] : configuration.profiles) {
    profile.folder = profiles;
    const std::filesystem::path file = profiles / (name + ".toml");
    std::ofstream(file) << "[repository]\nrepository = \"/r/" << name << "\"\npassword = \"secret\"\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  const ListingsInProgress listings;
  for (auto _ : state) {
    const auto model =
        load_collection_page_model(configuration, listings, bench_collection(0), std::nullopt, std::nullopt, false);
    if (!model) std::abort();
    std::string content = render_collection_in_layout(*model, "/sub").html;
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(CollectionPageAmongCollections)->Arg(10)->Arg(100)->Arg(400)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
