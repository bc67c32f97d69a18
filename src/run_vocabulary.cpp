/*
 * Maps the run enums to and from their fixed lowercase words, and turns a check reading into its
 * short text and its catalog phrase. Each enum's words sit in one array whose position is the
 * enum's value, so the word functions index that array and the parsers search it.
 * reading_what_text builds on check_reading_text.
 */
#include "run_vocabulary.hpp"

#include <array>

#include <fmt/format.h>

#include "byte_size.hpp"
#include "i18n.hpp"

namespace quarrytide {

namespace {

// Linear search in which the matching index becomes the enum value, so the enum's values must run
// 0..N-1 in the array's order. An unknown word, the empty one included, gives nullopt, and a
// repeated word would resolve to its first position.
template <typename Enum, std::size_t N>
std::optional<Enum> find_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Array order fixes the mapping, so reordering any of these arrays changes which word each enum
// value gets and which value each word parses to.
constexpr std::array<std::string_view, 3> level_words{"success", "warning", "failure"};
constexpr std::array<std::string_view, 7> run_kind_words{
    "backup", "copy", "prune", "check", "restore", "test-restore", "re-create"};
constexpr std::array<std::string_view, 3> trigger_words{"cli", "schedule", "web"};
constexpr std::array<std::string_view, 8> status_words{
    "queued", "running", "succeeded", "succeeded-with-warnings",
    "failed", "skipped", "cancelled", "interrupted"};

}  // namespace

std::string_view result_level_word(ResultLevel level) {
  return level_words[static_cast<std::size_t>(level)];
}
std::optional<ResultLevel> parse_result_level(std::string_view word) {
  return find_word<ResultLevel>(level_words, word);
}

std::string_view run_kind_word(RunKind kind) { return run_kind_words[static_cast<std::size_t>(kind)]; }
std::optional<RunKind> parse_run_kind(std::string_view word) {
  return find_word<RunKind>(run_kind_words, word);
}

std::string_view trigger_word(Trigger trigger) {
  return trigger_words[static_cast<std::size_t>(trigger)];
}
std::optional<Trigger> parse_trigger(std::string_view word) {
  return find_word<Trigger>(trigger_words, word);
}

std::string_view run_status_word(RunStatus status) {
  return status_words[static_cast<std::size_t>(status)];
}
std::optional<RunStatus> parse_run_status(std::string_view word) {
  return find_word<RunStatus>(status_words, word);
}

std::string check_reading_text(const CheckReading& reading) {
  using namespace check_reading;
  if (std::holds_alternative<Structure>(reading)) return "structure";
  if (std::holds_alternative<SampleAll>(reading)) return "all";
  if (auto* subset = std::get_if<Subset>(&reading)) return fmt::format("{}/{}", subset->n, subset->of);
  if (auto* bytes = std::get_if<SampleBytes>(&reading)) return byte_size_text(bytes->bytes);
  // Percent is kept in hundredths and trimmed of trailing zeros: 250 gives "2.50" and then "2.5%".
  // 10000 gives "100.00", and the trim stops at the dot, so it becomes "100." and then "100%". 0
  // gives "0%".
  auto hundredths = std::get<SamplePercent>(reading).percent;
  auto text = fmt::format("{}.{:02}", hundredths / 100, hundredths % 100);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text + "%";
}

std::string reading_what_text(const CheckReading& reading) {
  using namespace check_reading;
  // Byte and percent samples keep this default, whole-data samples become "all", and the reading's
  // own text goes in as a second argument.
  std::string_view kind = "sample";
  if (std::holds_alternative<Structure>(reading)) kind = "structure";
  if (std::holds_alternative<Subset>(reading)) kind = "subset";
  if (std::holds_alternative<SampleAll>(reading)) kind = "all";
  return message_text_with_args("reading-what",
                                {{"kind", kind}, {"reading", check_reading_text(reading)}});
}

}  // namespace quarrytide
