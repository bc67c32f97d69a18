// The program's entry: one executable is both the command-line tool and the resident server.
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "sys/console_signals.hpp"

int main(int argc, char** argv) {
  quarrytide::sys::ignore_broken_pipes();
  std::vector<std::string> arguments(argv, argv + argc);
  return quarrytide::program_main(arguments);
}
