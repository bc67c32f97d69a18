// The words of a stored label without their language: catalog messages with their arguments,
// which a reader says again in its own language. A run's and a step's records keep them beside
// the label's text in the language of the process that made it; records from before keep only
// that text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

// One word group: the catalog message `key` with its arguments, or, with an empty key, `text` as
// it stands (a name, a count). An argument is a word group named by `name`.
struct LabelWords {
  std::string name;
  std::string key;
  std::string text;
  std::vector<LabelWords> args;
  friend bool operator==(const LabelWords&, const LabelWords&) = default;
};

// The plain text `text`.
LabelWords plain_words(std::string text);

// The message `key` with its arguments, each given its name, in the order of their names.
LabelWords message_words(std::string key, std::vector<std::pair<std::string, LabelWords>> args = {});

// The groups said in the current language and joined by one blank, empty ones left out; a key
// that no catalog has is said as it stands.
std::string say_words(std::span<const LabelWords> words);

// A stored label in the current language: its words said again, or, when it has none, the text
// as it was stored.
std::string stored_label_text(std::string_view text, std::span<const LabelWords> words);

}  // namespace quarrytide
