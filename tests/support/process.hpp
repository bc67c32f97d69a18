// Runs a program to completion for a test and captures what it printed. Standard input is the
// given text (empty by default); the environment is this process's, with changes applied.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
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

// The processes of a process group that still run (zombies left out).
std::vector<int> processes_in_group(int group);

// Waits up to `limit` for `condition`, testing it every 10 ms; returns its last answer. For
// waiting on other processes, which no injected clock can speed up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace quarrytide
