// The program's entry: one executable is both the command-line tool and the resident server.
#include <csignal>
#include <string>
#include <vector>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
  // Writes to a closed pipe or socket fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  return quarrytide::program_main(arguments);
}
