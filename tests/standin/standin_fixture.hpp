// A temporary world for running the rustic stand-in: its own home, profile folders, working folder,
// state folder and repository, so that no test touches the machine's real rustic folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace standin_test {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::optional<std::string>>;

using quarrytide::read_text_file;
using quarrytide::write_text_file;

// Splits at '\n'; a final newline adds no empty last line, and a '\r' stays inside its line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets a fresh `root_` folder; SetUp makes home, the user profile folder under config,
// etc, work, state and src, but not repo, which `init` creates.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "config/rustic", "etc", "work", "state", "src"}) {
      fs::create_directories(root_ / folder);
    }
  }

  fs::path root() const { return root_.path(); }
  fs::path user_folder() const { return root_ / "config" / "rustic"; }
  fs::path repo() const { return root_ / "repo"; }
  fs::path src() const { return root_ / "src"; }

  // The file lands in config/rustic, the rustic folder below the XDG_CONFIG_HOME that
  // `base_environment` sets.
  void profile(const std::string& name, std::string_view text) {
    write_text_file(user_folder() / (name + ".toml"), text);
  }

  // The usual profile: the repository `repo` with a password, backing up `src`.
  void home_profile(std::string_view extra = "") {
    profile("home", "[repository]\nrepository = \"" + repo().string() + "\"\npassword = \"secret\"\n\n" +
                        "[[backup.snapshots]]\nsources = [\"" + src().string() + "\"]\n" + std::string(extra));
  }

  // TZ=UTC and the host-name control fixed to "testhost" keep the times and host names in output
  // the same on every machine.
  Environment base_environment() const {
    Environment environment = {
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"RUSTIC_STANDIN_ETC_DIR", (root_ / "etc").string()},
        {"RUSTIC_STANDIN_STATE_DIR", (root_ / "state").string()},
        {"RUSTIC_STANDIN_HOSTNAME", "testhost"},
        {"TZ", "UTC"},
    };
    // Each listed variable is mapped to nullopt, the same form callers pass in `extra`, where a
    // later entry replaces it by name.
    for (const char* name : {"RUSTIC_REPOSITORY", "RUSTIC_REPO_HOT", "RUSTIC_USE_PROFILE", "RUSTIC_DRY_RUN",
                             "RUSTIC_GROUP_BY", "RUSTIC_JSON_PROGRESS", "RUSTIC_NO_PROGRESS", "RUSTIC_PASSWORD",
                             "RUSTIC_PASSWORD_FILE", "RUSTIC_PASSWORD_COMMAND", "RUSTIC_PROGRESS_INTERVAL",
                             "RUSTIC_LOG_LEVEL", "RUSTIC_STANDIN_LOG", "RUSTIC_STANDIN_CONTROLS", "RUSTIC_KEY"}) {
      environment[name] = std::nullopt;
    }
    return environment;
  }

  quarrytide::ProgramResult rustic(const std::vector<std::string>& args, const Environment& extra = {},
                                   const std::string& input = "") {
    std::vector<std::string> argv = {RUSTIC_STANDIN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    quarrytide::ProgramOptions options;
    options.environment = base_environment();
    // Entries in `extra` override `base_environment` by name, including ones it sets to nullopt.
    for (const auto& [name, value] : extra) options.environment[name] = value;
    options.working_directory = (root_ / "work").string();
    options.input = input;
    return quarrytide::run_program(argv, options);
  }

  // Runs and expects success; returns stdout.
  std::string ok(const std::vector<std::string>& args, const Environment& extra = {}) {
    auto result = rustic(args, extra);
    // EXPECT keeps the test running after a failed exit, printing stderr, and stdout is still
    // returned.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  nlohmann::ordered_json json(const std::vector<std::string>& args, const Environment& extra = {}) {
    // Parsing throws if stdout is not one JSON document, which fails the test.
    return nlohmann::ordered_json::parse(ok(args, extra));
  }

  // Makes a repository and backs up `src` once; returns the snapshot id.
  std::string init_and_backup(const Environment& extra = {}) {
    // Init runs only when repo/config is missing, so repeated calls reuse one repository.
    if (!fs::exists(repo() / "config")) ok({"-P", "home", "init"});
    auto out = ok({"-P", "home", "--json-progress", "--progress-interval", "1s", "backup", "--json"}, extra);
    // The last stdout line holds the backup's JSON summary, after the progress lines that
    // --json-progress writes before it.
    auto summary = nlohmann::json::parse(lines_of(out).back());
    // Gives the empty string when the summary has no `snapshot_id`.
    return summary.value("snapshot_id", std::string());
  }

  quarrytide::TemporaryFolder root_;
};

}  // namespace standin_test
