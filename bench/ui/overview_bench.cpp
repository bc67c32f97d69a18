// The overview's content for 50 collections of three repositories each, rendered into the base
// page: the template work of one home page request or one live re-rendering, without loading.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/collections_overview.hpp"
#include "ui/page_frame.hpp"

namespace quarrytide {
namespace {

OverviewModel fifty_collections() {
  OverviewModel model{.any_configured = true, .can_create = true};
  for (int c = 0; c < 50; ++c) {
    OverviewCollection view{.collection = "collection-" + std::to_string(c),
                            .collection_label = "collection-" + std::to_string(c),
                            .configured = true};
    for (const char* name : {"local", "usb", "offsite"}) {
      view.repositories.push_back(OverviewRepository{.status = {repo_status::InSync{}},
                                                     .name = view.collection + "-" + name,
                                                     .location = "/backups/" + view.collection + "/" + name,
                                                     .listed = true,
                                                     .level_class = "success",
                                                     .backup_schedule = {"backup daily", "on"},
                                                     .check_schedule = {"check weekly", "on"},
                                                     .prune_schedule = {"prune monthly", "on"},
                                                     .last_backup = last_time::Past{Timestamp{}}});
    }
    model.collections.push_back(std::move(view));
  }
  return model;
}

void BM_RenderOverviewOf50Collections(benchmark::State& state) {
  const OverviewModel model = fifty_collections();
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
