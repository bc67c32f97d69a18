// The program's entry: one executable is both the command-line tool and the resident server.
#include <csignal>
#include <cstdio>
#include <string_view>

#include <fmt/core.h>

#include "base/i18n.hpp"
#include "base/version.hpp"

namespace {

int print_help() {
  fmt::print("{}\n\n", quarrytide::message_text("app-description"));
  fmt::print("Usage: quarrytide [--json] [--verbose] <COMMAND>\n");
  fmt::print("       quarrytide --help | --version\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2) {
    std::string_view first = argv[1];
    if (first == "--version" || first == "-V") {
      fmt::print("quarrytide {}\n", quarrytide::program_version);
      return 0;
    }
    if (first == "--help" || first == "-h" || first == "help") return print_help();
  }
  print_help();
  return 1;
}
