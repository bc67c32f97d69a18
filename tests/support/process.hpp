// Runs a program to completion for a test and captures what it printed. Standard input is the
// given text (empty by default); the environment is this process's, with changes applied.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarrytide {

struct ProgramResult {
  int exit_code = -1;   // the exit status, or 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

struct ProgramOptions {
  // Variables to set (a value) or to remove (nullopt) for the child only.
  std::map<std::string, std::optional<std::string>> environment;
  std::string working_directory;  // empty: the test's own
  std::string input;              // written to the child's standard input, which is then closed
  std::string output_path;        // when set, standard output goes to this file instead
};

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// A program that runs beside the test, in a process group of its own, its standard input closed
// and its output collected as it comes. The object kills the group and reaps the program when it
// goes, unless the program ended before.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // What it printed so far.
  std::string out() const;
  std::string err() const;
  // Sends the signal to the program (not its group), unless it ended.
  void signal(int number) const;
  // Waits up to `limit` for the program to end; its exit code as `ProgramResult` has it.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  void read_output(int out, int err);

  int pid_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::thread reader_;
};

// The processes of a process group that still run (zombies left out).
std::vector<int> processes_in_group(int group);

// The processes that run the file at `executable` (as /proc names it: a file replaced or deleted
// since it was started is not it, unless `replaced_too`).
std::vector<int> processes_running(const std::filesystem::path& executable, bool replaced_too = false);

// Waits up to `limit` for `condition`, testing it every 10 ms; returns its last answer. For
// waiting on other processes, which no injected clock can speed up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace quarrytide
