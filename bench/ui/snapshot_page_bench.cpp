// A folder page of a snapshot of 100,000 entries (1,000 folders of 99 files and 99 files at the
// top of /data), as the snapshot page builds it: cold, the `ls --long --recursive` output
// (8 MB of lines) read into a listing first, as on a snapshot's first page; listed, from the
// listing the cache keeps. Both show the top folder (1,099 entries, the first 1,000 rendered).
// Reported with the listing's size (as the cache counts it, and the allocator's bytes in use that
// keeping it adds), the resident memory once two such listings are held, and once six different
// ones have gone through the server's cache (the cache's bytes beside it).
// Run: build/bench/ui_bench --benchmark_filter=SnapshotFolderPage
#include <benchmark/benchmark.h>

#include <malloc.h>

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

SharedListing listed() { return std::make_shared<const SnapshotListing>(read_snapshot_listing(ls_output())); }

// The allocator's bytes in use.
double heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

std::size_t folder_page(const SnapshotListing& listing) {
  SnapshotPage page{.collection = "home", .collection_label = "Home", .repository = "home",
                    .snapshot = std::string(64, 'a'), .short_id = "aaaaaaaa", .time = "2026-11-02 10:15"};
  page.crumbs = path_crumbs("/data");
  const auto entries = listing.folder("data");
  if (!entries) std::abort();
  page.window = row_window(entries->size(), 0);
  page.entries = browse_entries("/data", *entries, browse_page_rows, page.window.first);
  auto html = render_snapshot_page(page, "");
  if (!html) std::abort();
  return html->size();
}

void SnapshotFolderPage(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  state.counters["ls_output_mb"] = static_cast<double>(ls_output().size()) / 1e6;
  const double heap_before = heap_bytes();
  const SharedListing kept = listed();
  state.counters["listing_heap_mb"] = (heap_bytes() - heap_before) / 1e6;
  if (kept->entry_count() != 100'100) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(folder_page(cold ? *listed() : *kept));
  }
  state.counters["entries"] = static_cast<double>(kept->entry_count());
  state.counters["listing_mb"] = static_cast<double>(listing_bytes({}, *kept)) / 1e6;
  // Two listings held, as the cache keeps them.
  const SharedListing other = listed();
  state.counters["rss_mib_two_held"] = resident_kib() / 1024.0;
  if (!cold) return;
  // Six snapshots viewed one after another: each a listing of its own in the server's cache.
  const auto cache = new_listing_cache();
  for (int i = 0; i < 6; ++i) {
    if (!cache->get({"home", fmt::format("{:08}", i)}, listed)) std::abort();
  }
  state.counters["cache_mib_six_viewed"] = static_cast<double>(cache->bytes()) / (1 << 20);
  state.counters["rss_mib_six_viewed"] = resident_kib() / 1024.0;
}
BENCHMARK(SnapshotFolderPage)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
