// The setup form's folder size over a tree of 100,000 files in 1,000 folders: warm (the tree in the
// page cache, as on a second request) and cold (the kernel's caches dropped before each walk, when
// the process may do so; otherwise the run is skipped). Run: build/bench/ui_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temporary_folder.hpp"
#include "ui/setup_measure.hpp"

namespace quarrytide {
namespace {

const TemporaryFolder& tree() {
  static const TemporaryFolder folder;
  static const bool made = [] {
    for (int f = 0; f < 1000; ++f) {
      const auto sub = folder.path() / ("d" + std::to_string(f / 50)) / ("f" + std::to_string(f));
      std::filesystem::create_directories(sub);
      for (int i = 0; i < 100; ++i) std::ofstream(sub / std::to_string(i)) << "x";
    }
    return true;
  }();
  (void)made;
  return folder;
}

bool drop_caches() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool dropped = ::write(fd, "2", 1) == 1;
  ::close(fd);
  return dropped;
}

void FolderSizeOf100000Files(benchmark::State& state) {
  const std::string root = tree().path().string();
  const bool cold = state.range(0) != 0;
  if (cold && !drop_caches()) {
    state.SkipWithError("cannot drop the kernel's caches (needs root)");
    return;
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_caches();
      state.ResumeTiming();
    }
    const StopFlag stop;
    benchmark::DoNotOptimize(measure_folder_size(root, stop));
  }
}
BENCHMARK(FolderSizeOf100000Files)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
