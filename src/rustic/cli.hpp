// How a rustic child is described: program, "-P <profile>" first, the profile's folder, and an
// environment without the variables that would change what the profile says. Also the
// interface through which the run engine reaches rustic, and the texts that show a command.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "rustic/call.hpp"
#include "rustic/error.hpp"
#include "rustic/output.hpp"

namespace quarrytide::sys {
class ChildProcess;
}

namespace quarrytide {

struct RusticCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // the profile's arguments, then the caller's
  std::vector<std::string> environment;  // "NAME=value" entries
  std::filesystem::path folder;
};

// The environment of every rustic child: this process's, with rustic's selection variables
// removed, progress and colours off, and the program's own secrets left out.
std::vector<std::string> rustic_environment();

// The arguments that select a profile: "-P" and the name, or "--use-profile=<name>" for a name
// that starts with "-", which rustic would otherwise read as an option.
std::vector<std::string> profile_arguments(std::string_view profile);

// The command for a profile: the located rustic (an empty path when none was found), the
// profile's arguments, the folder, and `rustic_environment`.
RusticCommand rustic_command(std::string_view profile, const std::filesystem::path& folder);

// Where the subcommand stands among a command's arguments: after the global options that come
// first (snapshot filters go there), each with its value; the size when there is none.
[[nodiscard]] std::size_t subcommand_position(const std::vector<std::string>& arguments);

// "--filter-paths-exact=<paths>": in the one-argument form, so that a value beginning with "-" is
// never read as an option.
[[nodiscard]] std::string filter_paths_exact_argument(std::string_view paths);

// The arguments of a command in a dry run: "--dry-run" just before the subcommands that change a
// repository (backup, copy, forget, prune, restore) unless it is there already; the others run
// unchanged; a "--log-level" given is given as "--log-level-dryrun" too, the level rustic takes in a
// dry run. A command that would create a repository ("init", or "--init" anywhere) fails with
// `DryRunCreates` instead: rustic's copy creates a missing target even in a dry run.
[[nodiscard]] std::expected<std::vector<std::string>, RusticError> dry_run_arguments(std::vector<std::string> arguments);

// A command that does work (backup, check, copy, forget, init, prune, restore) with the log level
// that keeps rustic's "Ctrl-C received" line, whatever level the profile sets: "--log-level info"
// after the subcommand unless a level is given ("--log-level-dryrun info" in a dry run). rustic
// ends 0 when a signal stops it; that line alone tells the stop from a success. Other commands
// run unchanged.
[[nodiscard]] std::vector<std::string> stop_line_arguments(std::vector<std::string> arguments);

// One argument as a POSIX shell needs it: unchanged when it is made only of safe characters,
// else in single quotes.
std::string shell_quote(std::string_view argument);

// "cd <dir> && <bin> <args>": a recorded call as a command a user can paste.
std::string format_rustic_command(const Call& call);

// Where the runner reports a call: the run's list of calls, its saved log and its stop mark.
// The run engine implements it; calls arrive on the thread that runs the command.
class CallSink {
 public:
  virtual ~CallSink() = default;
  // Appends the call (tagged with the current step) and returns its index in the run.
  virtual std::size_t push_call(Call call) = 0;
  virtual void finish_call(std::size_t index, double secs, std::string exit) = 0;
  // A line of the run's saved log, of the current step, optionally tied to a call.
  virtual void write_run_line(std::optional<std::size_t> call, std::string text) = 0;
  // Whether a stop was asked for the current step or the whole run.
  virtual bool step_stop_asked() = 0;
};

// Collects nothing: for the commands that belong to no run (reading a profile, browsing a snapshot).
class UnrecordedCalls final : public CallSink {
 public:
  std::size_t push_call(Call) override { return 0; }
  void finish_call(std::size_t, double, std::string) override {}
  void write_run_line(std::optional<std::size_t>, std::string) override {}
  bool step_stop_asked() override { return false; }
};

// What the caller asks rustic to do.
struct RusticInvocation {
  std::string profile;
  std::filesystem::path folder;
  std::vector<std::string> args;  // the subcommand and its options
  bool count_output = false;      // standard output is data to count, not text to read
};

// The error of `run`: a rustic error, or an operating-system error of waiting for the child.
struct RunnerError {
  std::variant<RusticError, std::error_code> reason;
};
std::string to_long_text(const RunnerError& error);

// The interface through which every rustic command runs. Shared by all steps of all runs.
class RusticRunner {
 public:
  virtual ~RusticRunner() = default;
  // Runs one command to its end. A non-zero exit is not an error: the caller decides.
  [[nodiscard]] virtual std::expected<RusticOutput, RunnerError> run(const RusticInvocation& invocation,
                                                                     CallSink& sink,
                                                                     const ProgressCallback* progress) = 0;
  // The same command as `rustic_command`: what every command of the runner is built on.
  virtual RusticCommand command(std::string_view profile, const std::filesystem::path& folder) const {
    return rustic_command(profile, folder);
  }
  // Starts the invocation's command for a caller that reads the child itself (a download): built
  // on `command` as every command of `run` is, at lower priority, and logged as they are ("rustic
  // <args>", the profile as context). Fails with the start's error.
  [[nodiscard]] std::expected<std::unique_ptr<sys::ChildProcess>, std::error_code> start_child(
      const RusticInvocation& invocation) const;
};

}  // namespace quarrytide
