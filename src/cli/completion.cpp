/*
 * Serves shell completion from both ends. `registration_script` fills one of three shell templates
 * with the program's name and a function name derived from it. The installed function runs the
 * program again with COMPLETE set, then "--" and the words up to the cursor. `answer_completion`
 * then builds the command table and lets `complete_words` walk those words to the command level
 * and any option still waiting for its value. It writes the candidates, formatted per shell by
 * `format_candidates`. Profile files are scanned only when a profile or collection name is
 * actually being completed.
 */
#include "cli/completion.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/try.hpp"
#include "profiles/profile_folders.hpp"
#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {

// fmt template: doubled braces are literal, {name} and {program} are filled in. IFS is set to a
// newline so each output line becomes one COMPREPLY entry, the words run up to COMP_CWORD
// inclusive so the word under the cursor comes last, and `-o default` falls back to file names
// when nothing is printed.
constexpr std::string_view bash_script = R"(_{name}() {{
    local IFS=$'\n'
    COMPREPLY=( $(COMPLETE=bash "${{COMP_WORDS[0]}}" -- "${{COMP_WORDS[@]:0:$((COMP_CWORD + 1))}}" 2>/dev/null) )
}}
complete -o default -o nosort -F _{name} {program}
)";

// `compadd -Q` inserts candidates without quoting, which is why profile names arrive shell-quoted;
// an empty first candidate falls back to `_files`. Loaded as the `_name` function itself it runs
// at once, otherwise it registers with compdef.
constexpr std::string_view zsh_script = R"(#compdef {program}
_{name}() {{
    local -a candidates
    candidates=("${{(@f)$(COMPLETE=zsh "${{words[1]}}" -- "${{(@)words[1,CURRENT]}}" 2>/dev/null)}}")
    if [[ -n "${{candidates[1]}}" ]]; then
        compadd -Q -V {name} -- "${{candidates[@]}}"
    else
        _files
    fi
}}
if [[ "${{funcstack[1]}}" = "_{name}" ]]; then
    _{name} "$@"
else
    compdef _{name} {program}
fi
)";

// `commandline -opc` gives the tokens before the cursor and `-ct` the token being typed, so the
// last word passed is the one to complete; `--exclusive` turns off file completion.
constexpr std::string_view fish_script = R"(function __{name}_complete
    set -l words (commandline -opc) (commandline -ct)
    env COMPLETE=fish $words[1] -- $words 2>/dev/null
end
complete --keep-order --exclusive --command {program} --arguments '(__{name}_complete)'
)";

// A shell function's name from the program's name: letters, digits and '_'.
std::string function_name(std::string_view program) {
  // Each byte other than an ASCII letter or digit becomes '_', e.g. "quarry-tide" gives
  // "quarry_tide"; a multibyte character yields one '_' per byte.
  std::string name;
  for (char c : program) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

// The argument a word names on the command level `command`, with the global arguments of `table`.
const ArgDef* find_named_arg(const CommandDef& table, const CommandDef& command, std::string_view word) {
  const auto matches = [&](const ArgDef& arg) {
    // A word starting with "--" is compared only to long names; any other word matches only as
    // exactly two characters whose second is the short name, so "-ab" matches nothing.
    if (word.starts_with("--")) return word.substr(2) == arg.long_name();
    return word.size() == 2 && arg.short_name && word[1] == *arg.short_name;
  };
  // The command level is searched first, so its own argument wins over a global one with the same
  // name.
  for (const auto& arg : command.args) {
    if (matches(arg)) return &arg;
  }
  for (const auto& arg : table.args) {
    if (arg.global && matches(arg)) return &arg;
  }
  return nullptr;
}

// A word as the shell will pass it on: quotes and backslashes taken away, so that a name being
// typed with them still matches (an unclosed quote is the one still being typed).
std::string shell_unquoted(std::string_view word) {
  std::string plain;
  char quote = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else plain += c;
    } else if (c == '\\' && i + 1 < word.size() && (quote == 0 || std::string_view("\"\\$`").contains(word[i + 1]))) {
      plain += word[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0; else plain += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else {
      plain += c;
    }
  }
  return plain;
}

// A name as bash and zsh insert it unchanged: each character a shell would read apart escaped.
std::string shell_quoted(std::string_view name) {
  std::string quoted;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_-.,:+@%/=").contains(c) || static_cast<unsigned char>(c) >= 0x80;
    if (!plain) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::vector<Candidate> profile_candidates(const ArgDef& arg, std::string_view prefix, std::string_view typed,
                                          const ProfileNames& profile_names) {
  std::vector<Candidate> candidates;
  // Collection names when the option completes collections only, otherwise every profile name.
  const NameKind kind = arg.completes_collections ? NameKind::Collections : NameKind::Profiles;
  for (auto& name : complete_profile_names(shell_unquoted(typed), profile_names(kind))) {
    // `prefix` makes each candidate replace the whole word: for "--repo=ho" it is "--repo=",
    // giving "--repo=home". `is_name` marks the value for quoting later.
    candidates.push_back(Candidate{std::string(prefix) + name, {}, true});
  }
  return candidates;
}

// Only long names are offered, matched by prefix; a lone "-" matches every one.
std::vector<Candidate> option_candidates(const CommandDef& table, const CommandDef& command, std::string_view typed) {
  std::vector<Candidate> candidates;
  const auto offer = [&](const ArgDef& arg) {
    std::string long_name = "--" + arg.long_name();
    if (long_name.starts_with(typed)) candidates.push_back(Candidate{std::move(long_name), arg.help});
  };
  for (const auto& arg : command.args) offer(arg);
  // At the top level the global flags are already in `command.args`, so they are added only below
  // it, which avoids offering them twice.
  if (&command != &table) {
    for (const auto& arg : table.args) {
      if (arg.global) offer(arg);
    }
  }
  if (std::string_view("--help").starts_with(typed)) candidates.push_back(Candidate{"--help", message_text("cli-help-flag")});
  if (&command == &table && table.version && std::string_view("--version").starts_with(typed)) {
    candidates.push_back(Candidate{"--version", message_text("cli-version-flag")});
  }
  return candidates;
}

bool one_line(std::string_view text) {
  // A value is kept only when it holds no tab and `printable_text` returns it unchanged.
  return text.find('\t') == std::string_view::npos && printable_text(text, LineFeeds::Replace) == text;
}

}  // namespace

std::optional<Shell> parse_shell(std::string_view name) {
  if (name == "bash") return Shell::Bash;
  if (name == "zsh") return Shell::Zsh;
  if (name == "fish") return Shell::Fish;
  return std::nullopt;
}

std::string registration_script(Shell shell, std::string_view program) {
  const std::string name = function_name(program);
  switch (shell) {
    case Shell::Bash:
      return fmt::format(bash_script, fmt::arg("name", name), fmt::arg("program", program));
    case Shell::Zsh:
      return fmt::format(zsh_script, fmt::arg("name", name), fmt::arg("program", program));
    case Shell::Fish:
      return fmt::format(fish_script, fmt::arg("name", name), fmt::arg("program", program));
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

std::vector<std::string> complete_profile_names(std::string_view typed, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    // A plain prefix test: case-sensitive, keeping the given order, and an empty `typed` keeps
    // every name.
    if (name.starts_with(typed)) kept.push_back(name);
  }
  return kept;
}

std::vector<Candidate> complete_words(const CommandDef& table, std::span<const std::string> words,
                                      const ProfileNames& profile_names) {
  // Without even the program's name there is nothing to complete.
  if (words.empty()) return {};
  const CommandDef* command = &table;
  const ArgDef* pending = nullptr;
  bool positional_only = false;
  // Walks from the word after the program's name up to the one before the last. A value-taking
  // option consumes the next word, "--" makes the rest positional, and "--opt=value" carries its
  // own value. An unknown option consumes nothing, and a word naming a subcommand descends into
  // it. Example: "quarrytide backup -c" plus "" ends with `collection` pending, so every
  // collection name is offered.
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string_view word = words[i];
    if (pending) {
      pending = nullptr;
      continue;
    }
    if (word == "--") {
      positional_only = true;
      continue;
    }
    if (!positional_only && word.starts_with("-") && word.size() > 1) {
      if (word.find('=') != std::string_view::npos) continue;
      const ArgDef* arg = find_named_arg(table, *command, word);
      if (arg && arg->kind != ArgKind::Flag) pending = arg;
      continue;
    }
    // Words that name no subcommand are taken as positional values and skipped.
    if (const CommandDef* sub = command->find_command(word)) command = sub;
  }

  const std::string_view typed = words.back();
  if (pending) {
    // A pending option whose values are not profile names (e.g. --to DIR) yields nothing, leaving
    // the shell's own fallback.
    return pending->completes_profiles ? profile_candidates(*pending, {}, typed, profile_names) : std::vector<Candidate>{};
  }
  if (positional_only) return {};
  // Only the long "--name=value" form is completed here; "-c=x" falls through to the option list,
  // where no long name matches it.
  if (typed.starts_with("--")) {
    if (const auto equals = typed.find('='); equals != std::string_view::npos) {
      const ArgDef* arg = find_named_arg(table, *command, typed.substr(0, equals));
      if (!arg || !arg->completes_profiles) return {};
      return profile_candidates(*arg, typed.substr(0, equals + 1), typed.substr(equals + 1), profile_names);
    }
  }
  if (typed.starts_with("-")) return option_candidates(table, *command, typed);
  std::vector<Candidate> candidates;
  for (const auto& sub : command->commands) {
    if (sub.name.starts_with(typed)) candidates.push_back(Candidate{sub.name, sub.description});
  }
  // "help" is offered as a pseudo-command at the top level alone, and only when there are
  // subcommands.
  if (&table == command && std::string_view("help").starts_with(typed) && !table.commands.empty()) {
    candidates.push_back(Candidate{"help", message_text("cli-help-command")});
  }
  return candidates;
}

std::string format_candidates(Shell shell, const std::vector<Candidate>& candidates) {
  std::string text;
  for (const auto& candidate : candidates) {
    if (!one_line(candidate.value)) continue;
    // fish escapes what it inserts itself; bash and zsh insert the line as it stands.
    text += candidate.is_name && shell != Shell::Fish ? shell_quoted(candidate.value) : candidate.value;
    if (shell == Shell::Fish && !candidate.help.empty()) {
      // A help of several lines shows its first.
      const std::string first = printable_text(candidate.help.substr(0, candidate.help.find('\n')), LineFeeds::Replace);
      text += '\t';
      // A tab inside the help would start another column in fish, so each one becomes a space.
      for (char c : first) text += c == '\t' ? ' ' : c;
    }
    text += '\n';
  }
  return text;
}

std::uint8_t answer_completion(Shell shell, std::span<const std::string> arguments) {
  std::string text;
  // Without "--" right after the program's name the script is printed; it always registers
  // "quarrytide", whatever name the program was started under.
  if (arguments.size() < 2 || arguments[1] != "--") {
    text = registration_script(shell, "quarrytide");
  } else {
    const CommandDef table = build_command();
    // Scans the profile files on each call; a failed scan gives an empty list, so completion just
    // offers nothing.
    const auto names = [](NameKind kind) {
      std::vector<std::string> found;
      auto files = scan_profile_files();
      if (!files) return found;
      for (auto& file : *files) {
        if (kind == NameKind::Collections && !profile_file_backs_up(file)) continue;
        found.push_back(std::move(file.name));
      }
      return found;
    };
    // From index 2 on, the words start with the program's name as the shell passed it, which is
    // the layout `complete_words` expects.
    text = format_candidates(shell, complete_words(table, arguments.subspan(2), names));
  }
  return sys::write_all(1, text) ? 0 : 2;
}

}  // namespace quarrytide
