// Reading notification URLs: one with many query options, so that the cost of keeping them in
// order (and replacing repeated keys in place) shows.
#include <benchmark/benchmark.h>

#include <string>

#include <corvanta/url.hpp>

namespace corvanta {
namespace {

void ParseUrlWithManyOptions(benchmark::State& state) {
  std::string text = "json://host/path?";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "key" + std::to_string(i) + "=v&";
  for (auto _ : state) {
    auto url = parse_common_url_options(text, false);
    benchmark::DoNotOptimize(url);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseUrlWithManyOptions)->RangeMultiplier(4)->Range(16, 20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
