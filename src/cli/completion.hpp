// Shell completion: `COMPLETE=<shell> quarrytide` prints the shell's registration script, and the
// script asks `COMPLETE=<shell> quarrytide -- <words up to the cursor>` for the candidates of the
// last word, one a line: commands, options, and profile names after the options that take one.
// fish also gets each candidate's help after a tab. Pure apart from `answer_completion`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.hpp"

namespace quarrytide {

enum class Shell : std::uint8_t { Bash, Zsh, Fish };

[[nodiscard]] std::optional<Shell> parse_shell(std::string_view name);

// The script that registers the completion of `program` in the shell.
std::string registration_script(Shell shell, std::string_view program);

struct Candidate {
  std::string value;
  std::string help;
  bool is_name = false;  // a profile name, quoted for the shells that insert it as it stands
  bool operator==(const Candidate&) const = default;
};

// The profile names that begin with `typed`, byte for byte, in the given order.
std::vector<std::string> complete_profile_names(std::string_view typed, const std::vector<std::string>& names);

// Which profile names an option takes: any profile's, or only a collection's.
enum class NameKind : std::uint8_t { Profiles, Collections };
using ProfileNames = std::function<std::vector<std::string>(NameKind)>;

// The candidates for the last of `words` (the program's name first, the word being completed
// last, possibly empty). `profile_names` is asked only when a profile name is completed.
std::vector<Candidate> complete_words(const CommandDef& table, std::span<const std::string> words,
                                      const ProfileNames& profile_names);

// One candidate a line; fish's lines carry the help after a tab. Candidates holding control
// characters are left out, so that every line is one candidate.
std::string format_candidates(Shell shell, const std::vector<Candidate>& candidates);

// Completion mode of the program: `arguments` are the process's arguments. Prints the script
// (no "--" after the program's name) or the candidates. The exit code: 0 when answered, 2 when
// the answer could not be written.
std::uint8_t answer_completion(Shell shell, std::span<const std::string> arguments);

}  // namespace quarrytide
