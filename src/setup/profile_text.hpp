// The small TOML writer of the profiles that the setup form creates: tables of keys whose names
// are fixed words of the program (never posted text), each value a TOML basic string, an integer
// or an array of strings, and the question comments that head sections and keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "setup/setup_form.hpp"

namespace quarrytide {

using SetupValue = std::variant<std::string, std::int64_t, std::vector<std::string>>;

struct SetupEntry {
  std::string_view key;  // a bare TOML key from the program's own tables
  SetupValue value;
  std::optional<SetupQuestion> question;  // a comment line before the key's line
};

struct SetupTable {
  std::string_view header;  // the table's dotted name, "repository.options" for example
  bool array_item = false;  // written as [[header]]
  std::optional<SetupQuestion> question;  // a comment line before the header
  std::vector<SetupEntry> entries;
  std::vector<SetupTable> tables;  // written after this table's keys

  // Sets `key` to `value`: a key already there keeps its place and takes the new value.
  void set(std::string_view key, SetupValue value);
  [[nodiscard]] bool contains(std::string_view key) const;
};

// An empty table whose header will be preceded by an empty line and the question's comment.
[[nodiscard]] SetupTable question_table(std::string_view header, SetupQuestion question);

// When the table holds `key`, the key's line will be preceded by the question's comment.
void set_key_question(SetupTable& table, std::string_view key, SetupQuestion question);

// `text` as a TOML basic string: `"`, `\` and every control character escaped.
[[nodiscard]] std::string toml_basic_string(std::string_view text);

// The document's text: each table after an empty line (but the first), question comments in the
// current language.
[[nodiscard]] std::string format_profile_text(std::span<const SetupTable> tables);

}  // namespace quarrytide
