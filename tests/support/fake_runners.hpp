// Rustic runners for tests that need no rustic: `ScriptedRunner` answers every command with one
// given output, `ProfileFileRunner` answers `show-config` with the profile file itself. Both keep
// what they were asked and may be called from several threads at once.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rustic/runner.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

// Answers every command with `output`, or with the one `outputs` holds for its subcommand (its
// command set to the invocation's first argument), records a finished call of each in the sink,
// and keeps each invocation's arguments.
class ScriptedRunner final : public RusticRunner {
 public:
  ScriptedRunner() = default;
  explicit ScriptedRunner(RusticOutput answer) : output(std::move(answer)) {}

  std::expected<RusticOutput, RunnerError> run(const RusticInvocation& invocation, CallSink& sink,
                                               const ProgressCallback*) override {
    const std::string command = invocation.args.empty() ? "" : invocation.args.front();
    const auto index = sink.push_call(Call{.args = command});
    sink.finish_call(index, 0.5, output.success ? "0" : "1");
    std::lock_guard lock(mutex);
    invocations.push_back(invocation.args);
    const auto special = outputs.find(command);
    RusticOutput answer = special == outputs.end() ? output : special->second;
    answer.command = command;
    return answer;
  }

  std::mutex mutex;
  std::vector<std::vector<std::string>> invocations;
  RusticOutput output{.stdout_text = "", .command = "", .errors = {}, .exit_code = 0, .success = true};
  std::map<std::string, RusticOutput> outputs;  // by subcommand
};

// Answers `show-config` with the profile file of the folder it runs in, as rustic prints a
// profile without `use-profiles`; a file that begins with "#rejected" is refused the way rustic
// refuses another tool's TOML file, and a missing file gives an empty profile, as rustic does.
class ProfileFileRunner final : public RusticRunner {
 public:
  [[nodiscard]] std::expected<RusticOutput, RunnerError> run(const RusticInvocation& invocation, CallSink&,
                                                             const ProgressCallback*) override {
    {
      std::lock_guard lock(mutex_);
      calls.push_back(invocation.profile);
    }
    std::string text = read_text_file(invocation.folder / (invocation.profile + ".toml"));
    RusticOutput output{.command = invocation.args.front()};
    output.success = !text.starts_with("#rejected");
    output.exit_code = output.success ? 0 : 1;
    if (output.success) output.stdout_text = text;
    return output;
  }

  std::vector<std::string> sorted_calls() {
    std::lock_guard lock(mutex_);
    auto sorted = calls;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::vector<std::string> calls;

 private:
  std::mutex mutex_;
};

}  // namespace quarrytide
