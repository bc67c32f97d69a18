// The overview's content for 10, 50 and 100 collections of three repositories each and 20 recent
// runs, rendered into the base page: the template work of one home page request or one live
// re-rendering, without loading, and the page's size in KB (it should grow in proportion to the
// rows, each saying its facts once). Run: build/bench/ui_bench --benchmark_filter=RenderOverview
#include <benchmark/benchmark.h>

#include <string>

#include "ui/collections_overview.hpp"
#include "ui/page_frame.hpp"

namespace quarrytide {
namespace {

HomePageModel overview_of(int collection_count) {
  HomePageModel model{.any_configured = true, .rustic_folder_known = true, .setup_state = 2};
  for (int c = 0; c < collection_count; ++c) {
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

void BM_RenderOverview(benchmark::State& state) {
  const HomePageModel model = overview_of(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string content = render_overview_in_layout(model, "/sub").html;
    auto page = wrap_in_layout({}, "Collections", LiveQuery{.v = 1}, true, "/sub", std::move(content));
    bytes = page ? page->size() : 0;
    benchmark::DoNotOptimize(page);
  }
  state.counters["html_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_RenderOverview)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
