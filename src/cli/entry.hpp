// The program's entry, in its fixed order: the shell's completion request, the parse, the refusal
// of a run command that selects nothing, the output style, the settings file, the dispatch, the
// top-level error and the exit code. Runs once, on the main thread, before any other thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quarrytide {

// The exit code for the process's arguments (the first being the program's path): 0 success,
// help or version; 1 an error, a refused command line or a failure; 2 warnings, or a completion
// request that cannot be answered; 130 after an interruption.
std::uint8_t program_main(std::span<const std::string> arguments);

}  // namespace quarrytide
