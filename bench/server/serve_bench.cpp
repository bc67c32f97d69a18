// The resident server with 10 collections (each backed up once at its start, the schedule then
// quiet until tomorrow), run by the real executable as a plain user against the rustic stand-in.
// Reported: its resident memory once idle, how often its threads woke in a minute of rest
// (voluntary context switches of all its threads over 20 seconds, times three), the time to the
// first byte of the overview with 10 and 100 collections, 200 event streams of the overview open
// at once (one change reaching all, memory per stream, memory over rounds of opening and closing
// them), its memory and lock files over 300 scheduled runs with an overview open, and its
// processor time per run when 10, 30 or 60 runs fall due together; its memory with 300, 1,000 or
// 3,000 stored runs once pages have read them. A benchmark, never a test: it
// asserts nothing.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support/resident.hpp"
#include "bench_support/served.hpp"
#include "state/run_rows.hpp"
#include "support/raw_client.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

long voluntary_switches(int pid) {
  long total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    total += status_field(task.path() / "status", "voluntary_ctxt_switches:");
  }
  return total;
}

// `count` collections backed up on the schedule `cron` (daily unless given), their folders given to
// the plain user the server runs as.
struct ServedCollections : ServedFolder {
  explicit ServedCollections(int count = 10, const std::string& cron = "@daily") : count(count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "collection-" + std::to_string(i);
      fs::create_directories(root / "src" / name);
      write_text_file(root / "src" / name / "file.txt", name);
      write_profile(name, root / "src" / name, "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"" + cron + "\"\n\n",
                    "[forget]\nkeep-last = 3\n\n");
    }
    give_to_server();
  }
  int count;
};

// How many backups the server said it ended.
std::size_t backups_ended(const RunningProgram& server) {
  const std::string said = server.out() + server.err();
  std::size_t ended = 0;
  for (std::size_t at = said.find("backed up"); at != std::string::npos; at = said.find("backed up", at + 1)) ++ended;
  return ended;
}

// Waits until `count` backups have ended (the first backup of every collection, unless given).
void wait_for_backups(const RunningProgram& server, std::size_t count,
                      std::chrono::seconds limit = std::chrono::seconds(300)) {
  eventually([&] { return backups_ended(server) >= count; }, limit);
}

// The served web UI once the first backups have ended, with a session on it.
std::optional<LoggedIn> log_in_when_ready(const RunningProgram& server, const ServedCollections& collections,
                                          benchmark::State& state) {
  wait_for_backups(server, static_cast<std::size_t>(collections.count));
  return log_in(server, collections, state);
}

double percentile(std::vector<double> values, std::size_t percent) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

void BM_ServeAtRest(benchmark::State& state) {
  const ServedCollections collections;
  for (auto _ : state) {
    const auto running = collections.serve();
    RunningProgram& server = *running;
    // At rest once the ten first backups have ended.
    wait_for_backups(server, 10);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["idle_rss_mb"] = static_cast<double>(status_field(server.pid(), "VmRSS:")) / 1024.0;
    const long before = voluntary_switches(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(20));
    state.counters["wakeups_per_minute"] = static_cast<double>(voluntary_switches(server.pid()) - before) * 3.0;
    server.signal(SIGTERM);
    server.wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_ServeAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// The time to the first byte of the overview (GET / as a logged-in browser navigates to it) with
// 10 or 100 collections backed up once: curl's start-transfer time over 100 new connections, one
// after another; reported as the median, the 90th and 99th percentile in milliseconds, with the
// page's size in KB.
void BM_OverviewFirstByte(benchmark::State& state) {
  const ServedCollections collections(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto server = collections.serve();
    const auto web = log_in_when_ready(*server, collections, state);
    if (!web) break;
    const std::string& base = web->base;
    std::vector<double> times;
    double bytes = 0;
    for (int i = 0; i < 100; ++i) {
      const auto timed = run_program({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w",
                                      "%{http_code} %{time_starttransfer} %{size_download}", "--cookie", web->cookie,
                                      "-H", "Accept: text/html", base});
      std::istringstream fields(timed.out);
      int status = 0;
      double seconds = 0;
      if (fields >> status >> seconds >> bytes && status == 200) times.push_back(seconds * 1000.0);
    }
    state.counters["answered"] = static_cast<double>(times.size());
    state.counters["median_ms"] = percentile(times, 50);
    state.counters["p90_ms"] = percentile(times, 90);
    state.counters["p99_ms"] = percentile(times, 99);
    state.counters["html_kb"] = bytes / 1024.0;
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_OverviewFirstByte)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

long rss_kb(int pid) { return status_field(pid, "VmRSS:"); }

// The memory of the server as it settles: the last of ten samples 100 ms apart.
long settled_rss_kb(int pid) {
  long rss = 0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss = rss_kb(pid);
  }
  return rss;
}

// `count` event streams of the overview (HTTP/1.0, so their bytes come unframed), each read
// through its opening comment; fewer when the server refuses some.
std::vector<std::unique_ptr<RawClient>> open_streams(std::uint16_t port, const std::string& cookie, const std::string& query,
                                                     int count) {
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < count; ++i) {
    auto stream = std::make_unique<RawClient>(port);
    if (!stream->send("GET /events?" + query + " HTTP/1.0\r\nCookie: " + cookie + "\r\n\r\n")) continue;
    if (!stream->read_through("\r\n\r\n") || stream->read_through("\n\n") != ": live\n\n") continue;
    streams.push_back(std::move(stream));
  }
  return streams;
}

// The query of the overview's event stream, as its page links it; nothing, the benchmark marked as
// failed, when the page has no such link.
std::optional<std::string> overview_events_query(const LoggedIn& web, benchmark::State& state) {
  const auto page = run_program({"/usr/bin/curl", "-s", "--cookie", web.cookie, "-H", "Accept: text/html", web.base});
  std::smatch link;
  if (!std::regex_search(page.out, link, std::regex("hx-sse:connect=\"/events\\?([^\"]*)\""))) {
    state.SkipWithError("no events link on the overview");
    return std::nullopt;
  }
  return std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
}

// The next page message of a stream (keep-alives skipped), or false when none comes in time.
bool next_page_message(RawClient& stream, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto message = stream.read_through("\n\n", left);
    if (!message) return false;
    if (message->starts_with("id: ")) return true;
  }
}

// 200 up-to-date streams of the overview over the ten collections. One change (a new profile
// moved into rustic's folder, as an editor saves it) reaches all: the time from the change to
// each stream's page message (its 50th and 99th percentile, in milliseconds), and
// from the first stream's message to each (the fan-out alone, the profile reload before it
// left out). The server's memory before and with the 200 open gives the memory per stream; then
// five rounds of opening the 200 and closing them (half closed, half reset) give its memory with
// them open and after they closed, in MB.
void BM_TwoHundredStreams(benchmark::State& state) {
  constexpr int streams_wanted = 200;
  const ServedCollections collections;
  for (auto _ : state) {
    const auto server = collections.serve();
    const auto web = log_in_when_ready(*server, collections, state);
    if (!web) break;
    const auto port = web->port;
    const auto query = overview_events_query(*web, state);
    if (!query) break;

    const long before = settled_rss_kb(server->pid());
    auto streams = open_streams(port, web->cookie, *query, streams_wanted);
    const long with_streams = settled_rss_kb(server->pid());
    state.counters["streams_open"] = static_cast<double>(streams.size());
    state.counters["rss_before_mb"] = static_cast<double>(before) / 1024.0;
    state.counters["rss_with_streams_mb"] = static_cast<double>(with_streams) / 1024.0;
    state.counters["kb_per_stream"] =
        streams.empty() ? 0.0 : static_cast<double>(with_streams - before) / static_cast<double>(streams.size());

    const fs::path draft = collections.root / "extra.toml";
    write_text_file(draft, "[repository]\nrepository = \"" + (collections.root / "repos/extra").string() +
                               "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                               (collections.root / "src/collection-0").string() + "\"]\n");
    run_program({"/bin/chown", "65534:65534", draft.string()});
    const auto changed = std::chrono::steady_clock::now();
    fs::rename(draft, collections.root / "config/rustic/extra.toml");
    const auto deadline = changed + std::chrono::seconds(30);
    // One reader a stream, so that a time is its own stream's and not the wait for the others'.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> received(streams.size());
    {
      std::vector<std::jthread> readers;
      for (std::size_t i = 0; i < streams.size(); ++i) {
        readers.emplace_back([&, i] {
          if (next_page_message(*streams[i], deadline)) received[i] = std::chrono::steady_clock::now();
        });
      }
    }
    std::vector<double> from_change;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (const auto& arrival : received) {
      if (!arrival) continue;
      arrivals.push_back(*arrival);
      from_change.push_back(std::chrono::duration<double, std::milli>(*arrival - changed).count());
    }
    std::vector<double> from_first;
    if (!arrivals.empty()) {
      const auto first = std::ranges::min(arrivals);
      for (const auto arrival : arrivals) from_first.push_back(std::chrono::duration<double, std::milli>(arrival - first).count());
    }
    state.counters["change_reached"] = static_cast<double>(from_change.size());
    state.counters["change_p50_ms"] = percentile(from_change, 50);
    state.counters["change_p99_ms"] = percentile(from_change, 99);
    state.counters["fanout_p99_ms"] = percentile(from_first, 99);
    streams.clear();

    for (int round = 1; round <= 5; ++round) {
      auto round_streams = open_streams(port, web->cookie, *query, streams_wanted);
      state.counters["round" + std::to_string(round) + "_open_mb"] =
          static_cast<double>(settled_rss_kb(server->pid())) / 1024.0;
      for (std::size_t i = 0; i < round_streams.size(); i += 2) round_streams[i]->reset();
      round_streams.clear();
      state.counters["round" + std::to_string(round) + "_closed_mb"] =
          static_cast<double>(settled_rss_kb(server->pid())) / 1024.0;
    }
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_TwoHundredStreams)->Iterations(1)->Unit(benchmark::kSecond);

// 30 collections backed up every minute, one overview open (its event stream read as it comes):
// the server's memory after the first 30 scheduled runs and after 300 (in MB), the growth per run
// between them (in KB), its most threads at once, and the lock files left in the state's locks
// folder once the server ended. Takes about eleven minutes.
void BM_RunsWithPageOpen(benchmark::State& state) {
  const auto runs_wanted = static_cast<std::size_t>(state.range(0));
  const ServedCollections collections(30, "* * * * *");
  for (auto _ : state) {
    const auto server = collections.serve();
    const auto web = log_in_when_ready(*server, collections, state);
    if (!web) break;
    const auto query = overview_events_query(*web, state);
    if (!query) break;
    auto streams = open_streams(web->port, web->cookie, *query, 1);
    if (streams.empty()) {
      state.SkipWithError("no event stream");
      break;
    }
    std::atomic<std::size_t> messages = 0;
    std::jthread reader([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (!streams.front()->read_some(1 << 16, std::chrono::milliseconds(200)).empty()) ++messages;
      }
    });
    long most_threads = 0;
    const auto sample_threads = [&] { most_threads = std::max(most_threads, status_field(server->pid(), "Threads:")); };
    const auto wait_for_runs = [&](std::size_t count) {
      eventually([&] {
        sample_threads();
        return backups_ended(*server) >= count;
      }, std::chrono::seconds(60 + static_cast<long>(count) * 3));
    };
    wait_for_runs(30);
    const long after_first = settled_rss_kb(server->pid());
    wait_for_runs(runs_wanted);
    // The last minute's runs end before the memory is read.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const long after_all = settled_rss_kb(server->pid());
    state.counters["runs"] = static_cast<double>(backups_ended(*server));
    state.counters["rss_after_30_mb"] = static_cast<double>(after_first) / 1024.0;
    state.counters["rss_after_all_mb"] = static_cast<double>(after_all) / 1024.0;
    state.counters["kb_per_run"] =
        static_cast<double>(after_all - after_first) / static_cast<double>(std::max<std::size_t>(1, runs_wanted - 30));
    state.counters["most_threads"] = static_cast<double>(most_threads);
    state.counters["stream_reads"] = static_cast<double>(messages.load());
    reader.request_stop();
    reader.join();
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
    std::size_t lock_files = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(collections.root / "state/locks", error)) {
      if (entry.path().extension() == ".lock") ++lock_files;
    }
    state.counters["lock_files_left"] = static_cast<double>(lock_files);
  }
}
BENCHMARK(BM_RunsWithPageOpen)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);

// Copies of each collection's newest run stored beside it, `count` in all over the collections, as
// older runs of the same schedule; the copies keep the run's steps, calls and results, so their
// texts are as large as a real run's.
void store_older_runs(const ServedCollections& collections, std::size_t count) {
  ScopedEnvironment environment;
  environment.set("QUARRYTIDE_STATE_DIR", (collections.root / "state").string());
  auto store = open_state_store();
  if (!store) std::abort();
  const auto each = count / static_cast<std::size_t>(collections.count);
  for (int i = 0; i < collections.count; ++i) {
    const std::string name = "collection-" + std::to_string(i);
    const std::vector<RunRecord> newest = read_recent_runs(*store, name, 1);
    if (newest.empty()) std::abort();
    for (std::size_t k = 1; k <= each; ++k) {
      RunRecord older = newest.front();
      older.id -= static_cast<std::int64_t>(k) * 60000;
      if (!save_run_record(*store, older, request::Backup{})) std::abort();
    }
  }
}

// 10 collections with 300, 1,000 or 3,000 stored runs of them, every collection's page read once
// and an overview open (its event stream read as it comes) while every collection's page is read
// twice more, as pages left open re-render on every change: the server's resident memory then,
// in MB, and before the pages were read.
void BM_StoredRunsWithPageOpen(benchmark::State& state) {
  const auto runs_wanted = static_cast<std::size_t>(state.range(0));
  const ServedCollections collections;
  for (auto _ : state) {
    {
      const auto first = collections.serve();
      wait_for_backups(*first, 10);
      first->signal(SIGTERM);
      first->wait_for_exit(std::chrono::seconds(30));
    }
    store_older_runs(collections, runs_wanted);
    collections.give_to_server();
    const auto server = collections.serve();
    const auto web = log_in(*server, collections, state);
    if (!web) break;
    const auto query = overview_events_query(*web, state);
    if (!query) break;
    auto streams = open_streams(web->port, web->cookie, *query, 1);
    std::jthread reader([&](std::stop_token stop) {
      while (!stop.stop_requested() && !streams.empty()) streams.front()->read_some(1 << 16, std::chrono::milliseconds(200));
    });
    state.counters["rss_before_pages_mb"] = static_cast<double>(settled_rss_kb(server->pid())) / 1024.0;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < collections.count; ++i) {
        run_program({"/usr/bin/curl", "-s", "-o", "/dev/null", "--cookie", web->cookie, "-H", "Accept: text/html",
                     web->base + "collections/collection-" + std::to_string(i)});
      }
    }
    state.counters["rss_with_pages_mb"] = static_cast<double>(settled_rss_kb(server->pid())) / 1024.0;
    reader.request_stop();
    reader.join();
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_StoredRunsWithPageOpen)->Arg(300)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond);

// The server's own processor time (all its threads, user and system, its children left out), in
// seconds; 0 when it cannot be read.
double cpu_seconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  // The fields after the command's closing parenthesis, from the state (field 3) on.
  std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `count` collections backed up every minute, so that `count` runs fall due together: once the
// start-up runs have ended, the server's own processor time over the next minute's runs, per run
// (in seconds), the most threads it had meanwhile, and how long the minute's runs took from the
// first start-up run's end to the last of them (in seconds).
void BM_RunsDueTogether(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const ServedCollections collections(static_cast<int>(count), "* * * * *");
  for (auto _ : state) {
    const auto server = collections.serve();
    wait_for_backups(*server, count);
    const double before = cpu_seconds(server->pid());
    const auto started = std::chrono::steady_clock::now();
    long most_threads = 0;
    eventually([&] {
      most_threads = std::max(most_threads, status_field(server->pid(), "Threads:"));
      return backups_ended(*server) >= 2 * count;
    }, std::chrono::seconds(120 + static_cast<long>(count) * 3));
    const double used = cpu_seconds(server->pid()) - before;
    state.counters["runs"] = static_cast<double>(backups_ended(*server) - count);
    state.counters["cpu_s_per_run"] = used / static_cast<double>(count);
    state.counters["most_threads"] = static_cast<double>(most_threads);
    state.counters["minute_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_RunsDueTogether)->Arg(10)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
