/*
 * Says language-free label words in the current language: say_words joins the non-empty groups,
 * each said by say_group, which returns plain text as stored or formats a catalog message after
 * saying its arguments recursively. message_words builds a message group with its arguments sorted
 * by name, and stored_label_text falls back to the stored text when a label has no words.
 */
#include "runs/label_words.hpp"

#include <algorithm>
#include <utility>

#include "base/i18n.hpp"

namespace quarrytide {

namespace {

std::string say_group(const LabelWords& words) {
  if (words.key.empty()) return words.text;
  std::vector<std::string> said;
  said.reserve(words.args.size());
  for (const LabelWords& arg : words.args) said.push_back(say_group(arg));
  std::vector<MessageArg> args;
  args.reserve(words.args.size());
  for (std::size_t i = 0; i < said.size(); ++i) args.push_back(MessageArg{words.args[i].name, said[i]});
  // A key that the current bundle cannot format is said as the key itself.
  return current_message_bundle()->format(words.key, args).value_or(words.key);
}

}  // namespace

LabelWords plain_words(std::string text) { return LabelWords{.name = {}, .key = {}, .text = std::move(text), .args = {}}; }

LabelWords message_words(std::string key, std::vector<std::pair<std::string, LabelWords>> args) {
  LabelWords words{.name = {}, .key = std::move(key), .text = {}, .args = {}};
  words.args.reserve(args.size());
  for (auto& [name, value] : args) {
    value.name = std::move(name);
    words.args.push_back(std::move(value));
  }
  // By name, as a stored record reads them back.
  std::ranges::sort(words.args, {}, &LabelWords::name);
  return words;
}

std::string say_words(std::span<const LabelWords> words) {
  std::string text;
  for (const LabelWords& group : words) {
    std::string said = say_group(group);
    // Skipping empty groups keeps blanks single: groups "a", "", "b" give "a b".
    if (said.empty()) continue;
    if (!text.empty()) text += ' ';
    text += said;
  }
  return text;
}

std::string stored_label_text(std::string_view text, std::span<const LabelWords> words) {
  if (words.empty()) return std::string(text);
  return say_words(words);
}

}  // namespace quarrytide
