// The overview's content for 50 collections of three repositories each and 20 recent runs,
// rendered into the base page: the template work of one home page request or one live
// re-rendering, without loading. Run: build/bench/ui_bench
#include <benchmark/benchmark.h>

#include <string>

#include "ui/collections_overview.hpp"
#include "ui/page_frame.hpp"

namespace quarrytide {
namespace {

HomePageModel fifty_collections() {
  HomePageModel model{.any_configured = true, .rustic_folder_known = true, .setup_state = 2};
  for (int c = 0; c < 50; ++c) {
    CollectionView view{.collection = "collection-" + std::to_string(c),
                        .collection_label = "collection-" + std::to_string(c),
                        .configured = true};
    for (const char* name : {"local", "usb", "offsite"}) {
      view.repositories.push_back(RepositoryRow{.status = {repo_status::InSync{}},
                                                .name = view.collection + "-" + name,
                                                .location = "/backups/" + view.collection + "/" + name,
                                                .backup_schedule = {"backup daily", "on"},
                                                .check_schedule = {"check weekly", "on"},
                                                .prune_schedule = {"prune monthly", "on"},
                                                .last_backup = last_time::Past{Timestamp{}},
                                                .level_class = "success",
                                                .listed = true});
    }
    model.collections.push_back(std::move(view));
  }
  for (int run = 0; run < 20; ++run) {
    model.recent_runs.push_back(RunRow{.collection = "collection-1",
                                       .collection_text = "collection-1",
                                       .label = "Backup",
                                       .duration = "1 minute",
                                       .status_text = "succeeded",
                                       .row_class = "success",
                                       .id = 100 - run});
  }
  return model;
}

void BM_RenderOverviewOf50Collections(benchmark::State& state) {
  const HomePageModel model = fifty_collections();
  for (auto _ : state) {
    std::string content = render_overview_in_layout(model, "/sub");
    auto page = wrap_in_layout({}, "Collections", LiveQuery{.v = 1}, true, "/sub", std::move(content));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RenderOverviewOf50Collections)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
