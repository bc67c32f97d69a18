// The reader of dotenv text, the format of the settings file: one `NAME=value` a line, an
// optional "export " before the name, blanks around "=", comments from "#", and values that may
// be single-quoted (taken literally) or double-quoted (with backslash escapes). Nothing is
// substituted inside values. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

struct DotenvEntry {
  std::string name;
  std::string value;
  friend bool operator==(const DotenvEntry&, const DotenvEntry&) = default;
};

// Why a line cannot be read; each maps to a catalog message `settings-dotenv-…`.
enum class DotenvProblem {
  NotUtf8,        // settings-dotenv-not-utf8
  NoEquals,       // settings-dotenv-no-equals
  BadName,        // settings-dotenv-bad-name
  UnclosedQuote,  // settings-dotenv-unclosed-quote
  AfterQuote,     // settings-dotenv-after-quote
};

struct DotenvError {
  std::size_t line = 0;  // counted from 1
  DotenvProblem problem = DotenvProblem::NoEquals;
  friend bool operator==(const DotenvError&, const DotenvError&) = default;
};

// What a text holds: its entries in file order up to the first line that cannot be read, and
// that line's error. A UTF-8 byte-order mark at the start is skipped.
struct DotenvContent {
  std::vector<DotenvEntry> entries;
  std::optional<DotenvError> error;
};

DotenvContent read_dotenv(std::string_view text);

// How `value` is written after "NAME=" so that `read_dotenv` reads it back unchanged: as it is
// when it holds only letters, digits and `_-./:@%+,=`, else in single quotes, else (a value with
// a single quote or a line break) in double quotes with backslash escapes.
std::string dotenv_value_text(std::string_view value);

std::string to_text(const DotenvError& error);

}  // namespace quarrytide
