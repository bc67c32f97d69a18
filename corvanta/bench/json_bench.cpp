// Reading service replies: an array of small objects of 1 MB up to 16 MB (the body limit), so
// that the time per byte shows; it should stay flat as the reply grows. And the memory that an
// error reply of that size costs, read whole or only for its error.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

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

// A kernel figure of this process from /proc/self/status ("VmRSS", "VmHWM"), in bytes.
std::int64_t status_bytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

// An error reply near the body limit: a short error text, then a long list nobody reads. The
// counter `peak_MiB` is the memory that reading it added at its peak; run one benchmark a
// process (--benchmark_filter) for a figure of its own.
void ErrorBodyNearTheLimit(benchmark::State& state, bool whole) {
  const std::string text = "{\"ok\":false,\"error\":\"too large\",\"detail\":" + array_of_small_objects(16 << 20) + "}";
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const std::int64_t before = status_bytes("VmRSS");
  for (auto _ : state) {
    auto value = whole ? parse_json_document(text) : read_json_members(text, {"error"});
    if (!value) state.SkipWithError("the reply was refused");
    benchmark::DoNotOptimize(value);
  }
  state.counters["peak_MiB"] = static_cast<double>(status_bytes("VmHWM") - before) / (1 << 20);
  state.counters["body_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK_CAPTURE(ErrorBodyNearTheLimit, whole_document, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ErrorBodyNearTheLimit, named_members, false)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
