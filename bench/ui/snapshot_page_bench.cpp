// A folder page of a snapshot of 100,000 entries (1,000 folders of 99 files and 99 files at the
// top of /data), as the snapshot page builds it: cold, the `ls --long --recursive` output
// (8 MB of lines) read and mapped by folder first, as on a snapshot's first page; listed, from the
// map the listing cache keeps. Both show the top folder (1,099 entries, the first 1,000 rendered).
// Reported with the resident memory once two such listings are held.
// Run: build/bench/ui_bench --benchmark_filter=SnapshotFolderPage
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_support/resident.hpp"
#include "engine/browse_lists.hpp"
#include "engine/snapshot_browse.hpp"
#include "server/listing_cache.hpp"
#include "ui/snapshot_page.hpp"

namespace quarrytide {
namespace {

const std::string& ls_output() {
  static const std::string text = [] {
    std::string out;
    const auto entry = [&](const std::string& path, bool dir) {
      out += fmt::format("{:>10} {:>8} {:>8} {:>9} {:>17} \"{}\" \n", dir ? "drwxr-xr-x" : "-rw-r--r--", "me", "me",
                         dir ? 0 : 4096, " 2 Nov 2026 10:15", path);
    };
    entry("data", true);
    for (int f = 0; f < 1000; ++f) {
      const std::string folder = fmt::format("data/folder-{:04}", f);
      entry(folder, true);
      for (int i = 0; i < 99; ++i) entry(fmt::format("{}/file-{:02}.txt", folder, i), false);
    }
    for (int i = 0; i < 99; ++i) entry(fmt::format("data/top-{:02}.txt", i), false);
    return out;
  }();
  return text;
}

SharedListing listed() {
  const auto items = read_long_listing(ls_output());
  if (items.size() != 100'100) std::abort();
  return std::make_shared<const SnapshotListing>(build_snapshot_listing(items));
}

std::size_t folder_page(const SnapshotListing& listing) {
  SnapshotPage page{.collection = "home", .collection_label = "Home", .repository = "home",
                    .snapshot = std::string(64, 'a'), .short_id = "aaaaaaaa", .time = "2026-11-02 10:15"};
  page.crumbs = path_crumbs("/data");
  const auto& entries = listing.at("data");
  page.window = row_window(entries.size(), 0);
  page.entries = browse_entries("/data", entries, browse_page_rows, page.window.first);
  auto html = render_snapshot_page(page, "");
  if (!html) std::abort();
  return html->size();
}

void SnapshotFolderPage(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  state.counters["ls_output_mb"] = static_cast<double>(ls_output().size()) / 1e6;
  const SharedListing kept = listed();
  for (auto _ : state) {
    benchmark::DoNotOptimize(folder_page(cold ? *listed() : *kept));
  }
  state.counters["entries"] = static_cast<double>(listing_weight({}, *kept));
  // Two listings held, as the cache keeps them.
  const SharedListing other = listed();
  state.counters["rss_mib_two_held"] = resident_kib() / 1024.0;
}
BENCHMARK(SnapshotFolderPage)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
