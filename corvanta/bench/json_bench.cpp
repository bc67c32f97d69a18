// Reading service replies: an array of small objects of 1 MB up to 16 MB (the body limit), so
// that the time per byte shows; it should stay flat as the reply grows.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "json.hpp"

namespace corvanta {
namespace {

std::string array_of_small_objects(std::size_t bytes) {
  std::string text = "[";
  while (text.size() < bytes) text += "{\"id\":1,\"ok\":true},";
  text.back() = ']';
  return text;
}

void ParseArrayOfSmallObjects(benchmark::State& state) {
  const std::string text = array_of_small_objects(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto value = parse_json_document(text);
    if (!value) state.SkipWithError("the array was refused");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseArrayOfSmallObjects)->RangeMultiplier(4)->Range(1, 16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
