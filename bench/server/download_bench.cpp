// Downloads from the resident server (the real executable as a plain user against the rustic
// stand-in) over loopback: a snapshot's folder of 256 MiB as a zip archive, streamed from the
// stand-in's `dump`. The folder holds 32 files of the same 8 MiB of random bytes, which deflate
// cannot shrink, so the archive is as large as the folder; the 32 are hard links to one file and
// the stand-in keeps one copy of equal contents, so the source and the repository take 8 MiB of
// disk each. Reported:
// - SlowReader: the server's peak resident memory (VmHWM) before and after one download whose
//   reader takes 1 MiB/s for its first 30 seconds (30 MiB) and then reads the rest as fast as it
//   comes (the whole archive at 1 MiB/s would take over four minutes), with the largest VmRSS seen
//   once a second meanwhile. The goal: flat, far below the archive's size.
// - Throughput: one download read as fast as it comes, from the request to the answer's end (the
//   dump child's start included), in MiB/s of the answer's bytes: the folder as a zip (the
//   stand-in's deflate of random bytes bounds it) and one 8 MiB file as it is.
// - FirstSnapshotView: the first view of each of six snapshots of 100,000 entries (1,000 folders
//   of 99 empty files and 100 files beside them, backed up six times), its folder of 1,100
//   entries asked for: the time to the whole answer beside the time the stand-in's own
//   `ls --long --recursive` of that snapshot takes (as the plain user, with the server's
//   profile, at the lowered priority the server gives rustic), medians over the six and their
//   ratio; the CPU time of that `ls` beside the server's own CPU time for the view and that of its
//   rustic child; the server's resident memory before the first view and after the sixth.
// A benchmark, never a test: it asserts nothing.
// Run: build/bench/download_bench
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support/resident.hpp"
#include "bench_support/served.hpp"
#include "support/raw_client.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1024 * 1024;
constexpr int files_in_folder = 32;
constexpr std::uint64_t file_size = 8 * mib;

// Every byte but letters, digits, "-._~" and "/" as %XX.
std::string query_value(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The collection "data" backing up src/data, whose folder "big" holds the 32 files, backed up once;
// then the server started with a session on it.
struct Served {
  ServedFolder folder;
  std::unique_ptr<RunningProgram> server;
  LoggedIn web;
  std::string snapshot;
  fs::path big;

  ~Served() {
    if (!server) return;
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
};

// Nothing when the backup or the server's start failed (the benchmark then marked as failed).
Served* served(benchmark::State& state) {
  static const std::unique_ptr<Served> once = [&]() -> std::unique_ptr<Served> {
    auto made = std::make_unique<Served>();
    const auto& root = made->folder.root;
    made->big = root / "src/data/big";
    fs::create_directories(made->big);
    {
      std::mt19937_64 random(52);
      std::string bytes(file_size, '\0');
      for (std::size_t at = 0; at < bytes.size(); at += sizeof(std::uint64_t)) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, sizeof word);
      }
      std::ofstream(root / "src/random.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (int i = 0; i < files_in_folder; ++i) {
      fs::create_hard_link(root / "src/random.bin", made->big / fmt::format("file-{:02}.bin", i));
    }
    made->folder.write_profile("data", root / "src/data");
    made->folder.give_to_server();
    const auto backup = made->folder.run({"backup", "-c", "data"});
    if (backup.exit_code != 0) {
      state.SkipWithError(("the backup failed: " + backup.out + backup.err).c_str());
      return nullptr;
    }
    for (const auto& entry : fs::directory_iterator(root / "repos/data/snapshots")) {
      made->snapshot = entry.path().filename().string();
    }
    made->server = made->folder.serve();
    const auto web = log_in(*made->server, made->folder, state);
    if (!web) return nullptr;
    made->web = *web;
    return made;
  }();
  if (!once) state.SkipWithError("no server");
  return once.get();
}

// What one download read.
struct Read {
  unsigned status = 0;
  std::uint64_t bytes = 0;  // of the answer after its head, chunk framing included
  bool chunked_end = false;  // the body ended with its last chunk, not cut
  double seconds = 0;
  long largest_rss_kib = 0;  // of the server, seen once a second
};

// Downloads `query` of the snapshot, reading at 1 MiB/s for `slow_for`, then as fast as it comes.
Read download(const Served& served, const std::string& query, std::chrono::seconds slow_for = std::chrono::seconds(0)) {
  Read read;
  RawClient client(served.web.port);
  const auto started = Clock::now();
  client.send(fmt::format(
      "GET /collections/data/repos/data/snapshots/{}/download?{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n"
      "Connection: close\r\n\r\n",
      served.snapshot, query, served.web.port, served.web.cookie));
  const auto head = client.read_through("\r\n\r\n", std::chrono::seconds(60));
  if (!head || head->size() < 12) return read;
  read.status = static_cast<unsigned>(std::stoul(head->substr(9, 3)));
  std::string tail;
  auto next_sample = started;
  for (;;) {
    const auto now = Clock::now();
    if (now >= next_sample) {
      read.largest_rss_kib = std::max(read.largest_rss_kib, status_field(served.server->pid(), "VmRSS:"));
      next_sample = now + std::chrono::seconds(1);
    }
    const bool slow = now - started < slow_for;
    const std::string piece = client.read_some(slow ? 16 * 1024 : 1024 * 1024, std::chrono::seconds(60));
    if (piece.empty()) break;
    read.bytes += piece.size();
    tail = (tail + piece).substr(std::max<std::size_t>(tail.size() + piece.size(), 7) - 7);
    if (slow) std::this_thread::sleep_until(started + std::chrono::microseconds(read.bytes * 1'000'000 / mib));
  }
  read.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  read.chunked_end = tail == "\r\n0\r\n\r\n";
  return read;
}

std::string folder_query(const Served& served) { return "path=" + query_value(served.big.string()) + "&dir=true"; }

void BM_DownloadSlowReader(benchmark::State& state) {
  Served* const at = served(state);
  if (at == nullptr) return;
  const auto slow_for = std::chrono::seconds(30);
  state.SetLabel("256 MiB of random data as a zip; 1 MiB/s for the first 30 s, then as fast as it comes");
  for (auto _ : state) {
    const int pid = at->server->pid();
    const long rss_before = status_field(pid, "VmRSS:");
    const long peak_before = status_field(pid, "VmHWM:");
    const Read read = download(*at, folder_query(*at), slow_for);
    state.counters["status"] = read.status;
    state.counters["complete"] = read.chunked_end ? 1 : 0;
    state.counters["archive_mib"] = static_cast<double>(read.bytes) / mib;
    state.counters["rss_before_mib"] = static_cast<double>(rss_before) / 1024.0;
    state.counters["rss_largest_mib"] = static_cast<double>(read.largest_rss_kib) / 1024.0;
    state.counters["peak_before_mib"] = static_cast<double>(peak_before) / 1024.0;
    state.counters["peak_after_mib"] = static_cast<double>(status_field(pid, "VmHWM:")) / 1024.0;
  }
}
BENCHMARK(BM_DownloadSlowReader)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Arg 0: the folder as a zip; 1: one file of it as it is.
void BM_DownloadThroughput(benchmark::State& state) {
  Served* const at = served(state);
  if (at == nullptr) return;
  const bool one_file = state.range(0) != 0;
  const std::string query =
      one_file ? "path=" + query_value((at->big / "file-00.bin").string()) : folder_query(*at);
  state.SetLabel(one_file ? "one 8 MiB file as it is, the child's start included" : "256 MiB of random data as a zip");
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool complete = true;
  for (auto _ : state) {
    const Read read = download(*at, query);
    bytes += read.bytes;
    seconds += read.seconds;
    complete = complete && read.status == 200 && read.chunked_end;
  }
  state.counters["complete"] = complete ? 1 : 0;
  state.counters["mib_per_s"] = seconds > 0 ? static_cast<double>(bytes) / mib / seconds : 0.0;
}
BENCHMARK(BM_DownloadThroughput)->ArgName("file")->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadThroughput)->ArgName("file")->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int listed_snapshots = 6;

// The collection "many" backing up src/many, backed up six times; the server started after.
struct ServedListings {
  ServedFolder folder;
  std::unique_ptr<RunningProgram> server;
  LoggedIn web;
  std::vector<std::string> snapshots;
  fs::path data;

  ~ServedListings() {
    if (!server) return;
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
};

std::unique_ptr<ServedListings> serve_listings(benchmark::State& state) {
  auto made = std::make_unique<ServedListings>();
  const auto& root = made->folder.root;
  made->data = root / "src/many/data";
  for (int f = 0; f < 1000; ++f) {
    const fs::path folder = made->data / fmt::format("folder-{:04}", f);
    fs::create_directories(folder);
    for (int i = 0; i < 99; ++i) std::ofstream(folder / fmt::format("file-{:02}.txt", i));
  }
  for (int i = 0; i < 100; ++i) std::ofstream(made->data / fmt::format("top-{:03}.txt", i));
  made->folder.write_profile("many", root / "src/many");
  made->folder.give_to_server();
  for (int i = 0; i < listed_snapshots; ++i) {
    const auto backup = made->folder.run({"backup", "-c", "many"});
    if (backup.exit_code != 0) {
      state.SkipWithError(("the backup failed: " + backup.out + backup.err).c_str());
      return nullptr;
    }
  }
  std::vector<std::pair<fs::file_time_type, std::string>> written;
  for (const auto& entry : fs::directory_iterator(root / "repos/many/snapshots")) {
    written.emplace_back(entry.last_write_time(), entry.path().filename().string());
  }
  std::ranges::sort(written);
  for (auto& [time, id] : written) made->snapshots.push_back(std::move(id));
  made->server = made->folder.serve();
  const auto web = log_in(*made->server, made->folder, state);
  if (!web) return nullptr;
  made->web = *web;
  return made;
}

// The CPU time of the process `pid` in ms: its own and that of its children it has waited for.
struct CpuTimes {
  double own = 0;
  double children = 0;
};
CpuTimes cpu_times(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state;
  fields >> state;
  std::vector<double> read;
  for (double field = 0; read.size() < 15 && fields >> field;) read.push_back(field);
  if (read.size() < 15) return {};
  // After the name and the state: utime, stime, cutime and cstime are the 12th to 15th numbers.
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return {.own = (read[11] + read[12]) * tick_ms, .children = (read[13] + read[14]) * tick_ms};
}

double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_FirstSnapshotView(benchmark::State& state) {
  const auto at = serve_listings(state);
  if (!at) return;
  const int pid = at->server->pid();
  std::vector<double> ls_ms;
  std::vector<double> ls_cpu_ms;
  std::vector<double> view_ms;
  std::vector<double> view_cpu_ms;
  std::vector<double> view_rustic_cpu_ms;
  for (auto _ : state) {
    state.counters["rss_before_mib"] = static_cast<double>(status_field(pid, "VmRSS:")) / 1024.0;
    for (const std::string& id : at->snapshots) {
      // At the priority the server gives rustic.
      auto started = Clock::now();
      const double children_before = children_cpu_ms();
      const auto listed = run_program({"/usr/bin/nice", "-n", "10", "/usr/bin/setpriv", "--reuid=65534",
                                       "--regid=65534", "--clear-groups", RUSTIC_STANDIN_EXE, "-P", "many", "ls",
                                       "--long", "--recursive", "--", id},
                                      at->folder.options);
      ls_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      ls_cpu_ms.push_back(children_cpu_ms() - children_before);
      const CpuTimes server_before = cpu_times(pid);
      if (listed.exit_code != 0) state.SkipWithError(("ls failed: " + listed.err).c_str());
      state.counters["ls_output_mb"] = static_cast<double>(listed.out.size()) / 1e6;

      started = Clock::now();
      RawClient client(at->web.port);
      client.send(fmt::format(
          "GET /collections/many/repos/many/snapshots/{}?path={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
          "Cookie: {}\r\nConnection: close\r\n\r\n",
          id, query_value(at->data.string()), at->web.port, at->web.cookie));
      // A loaded machine may take long: the whole page, however long it takes.
      const std::string answer = client.read_through("</html>", std::chrono::seconds(300)).value_or("");
      view_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      const CpuTimes server_after = cpu_times(pid);
      view_cpu_ms.push_back(server_after.own - server_before.own);
      view_rustic_cpu_ms.push_back(server_after.children - server_before.children);
      if (!answer.starts_with("HTTP/1.1 200") || answer.find("folder-0999") == std::string::npos) {
        state.SkipWithError(("the page did not show the folder: " + answer.substr(0, 300)).c_str());
      }
    }
    state.counters["rss_six_viewed_mib"] = static_cast<double>(status_field(pid, "VmRSS:")) / 1024.0;
  }
  state.counters["ls_ms"] = median(ls_ms);
  state.counters["first_view_ms"] = median(view_ms);
  state.counters["view_per_ls"] = median(ls_ms) > 0 ? median(view_ms) / median(ls_ms) : 0.0;
  state.counters["ls_cpu_ms"] = median(ls_cpu_ms);
  state.counters["view_server_cpu_ms"] = median(view_cpu_ms);
  state.counters["view_rustic_cpu_ms"] = median(view_rustic_cpu_ms);
}
BENCHMARK(BM_FirstSnapshotView)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
