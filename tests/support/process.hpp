// Runs a program to completion for a test and captures what it printed. Standard input is the
// given text (empty by default); the environment is this process's, with changes applied.
#pragma once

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
};

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace quarrytide
