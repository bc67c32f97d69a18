// The resident server of the benchmarks: the real executable run as `serve` by a plain user
// (65534) against the rustic stand-in, in a temporary folder of its own (home, rustic's profile
// folder, state and stand-in folders; sources under src/, repositories under repos/), on a free
// loopback port. Needs QUARRYTIDE_EXE and the stand-in (quarrytide_use_rustic_standin); the
// environment variable QUARRYTIDE_BENCH_EXE names another executable to measure instead, such as
// a copy of an earlier build to compare with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"
#include "support/web_login.hpp"

namespace quarrytide {

class ServedFolder {
 public:
  ServedFolder() {
    for (const char* folder : {"config/rustic", "state", "standin", "etc", "home", "repos", "src"}) {
      std::filesystem::create_directories(root / folder);
    }
    std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
    options = standin_options(root, {{"QUARRYTIDE_LISTEN", "127.0.0.1:0"},
                                     {"XDG_RUNTIME_DIR", std::nullopt},
                                     {"NOTIFY_SOCKET", std::nullopt}});
    options.working_directory = (root / "home").string();
  }

  // Writes the profile `<name>.toml`: `before` (whole tables), then a repository repos/<name>
  // backing up `source`, then `after`.
  void write_profile(const std::string& name, const std::filesystem::path& source, const std::string& before = "",
                     const std::string& after = "") const {
    write_text_file(root / "config/rustic" / (name + ".toml"),
                    before + "[repository]\nrepository = \"" + (root / "repos" / name).string() +
                        "\"\npassword = \"secret\"\n\n" + after + "[[backup.snapshots]]\nsources = [\"" +
                        source.string() + "\"]\n");
  }

  // Gives the folders to the plain user; again after writing into them.
  void give_to_server() const {
    std::vector<std::string> chown{"/bin/chown", "-R", "65534:65534"};
    for (const char* folder : {"config", "state", "standin", "etc", "home", "repos", "src"}) {
      chown.push_back((root / folder).string());
    }
    run_program(chown);
  }

  // `quarrytide <args>` as the plain user, to its end.
  ProgramResult run(const std::vector<std::string>& args) const { return run_program(as_server(args), options); }

  // `serve` as the plain user.
  std::unique_ptr<RunningProgram> serve() const { return std::make_unique<RunningProgram>(as_server({"serve"}), options); }

  TemporaryFolder root;
  ProgramOptions options;

 private:
  static std::vector<std::string> as_server(const std::vector<std::string>& args) {
    const char* other = std::getenv("QUARRYTIDE_BENCH_EXE");
    std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  other != nullptr && *other != '\0' ? other : QUARRYTIDE_EXE};
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
};

// The served web UI with a session on it.
struct LoggedIn {
  std::uint16_t port = 0;
  std::string base;  // "http://127.0.0.1:<port>/"
  std::string cookie;
};

// Logs in to the started `server` with the admin token of its state folder. Nothing, the benchmark
// marked as failed, when the server names no address or refuses the token.
inline std::optional<LoggedIn> log_in(const RunningProgram& server, const ServedFolder& folder,
                                      benchmark::State& state) {
  std::smatch named;
  const std::regex start_line("Web UI on http://127\\.0\\.0\\.1:([0-9]+)/");
  std::string said;
  eventually([&] {
    said = server.out() + server.err();
    return std::regex_search(said, named, start_line);
  }, std::chrono::seconds(20));
  if (named.empty()) {
    state.SkipWithError("no start line");
    return std::nullopt;
  }
  LoggedIn result;
  result.port = static_cast<std::uint16_t>(std::stoi(named[1].str()));
  result.base = "http://127.0.0.1:" + named[1].str() + "/";
  const auto cookie = log_in_to_serve(result.base, read_text_file(folder.root / "state/admin-token"));
  if (!cookie) {
    state.SkipWithError("no session");
    return std::nullopt;
  }
  result.cookie = *cookie;
  return result;
}

}  // namespace quarrytide
