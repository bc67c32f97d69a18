/*
 * Maps each stored vocabulary enum to and from its word by position in a fixed table, and formats
 * what a check reads. A word lookup indexes the table with the enumerator's value. Parsing scans
 * the table and casts the matching index back, so each table's order must follow its enum's
 * declaration order. check_reading_text gives the short reading text, which reading_what_words
 * places with a kind word into the reading-what message.
 */
#include "runs/run_vocabulary.hpp"

#include <array>

#include <fmt/format.h>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"

namespace quarrytide {

namespace {

// This is a linear scan with exact comparison. The position of the match becomes the enumerator,
// and an unknown word gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> find_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Each table has one entry per enumerator, in declaration order: 3 levels, 7 run kinds, 3 triggers
// and 8 statuses. Adding an enumerator needs a word here at the same position.
constexpr std::array<std::string_view, 3> level_word_table{"success", "warning", "failure"};
constexpr std::array<std::string_view, 7> run_kind_word_table{
    "backup", "copy", "prune", "check", "restore", "test-restore", "re-create"};
constexpr std::array<std::string_view, 3> trigger_word_table{"cli", "schedule", "web"};
constexpr std::array<std::string_view, 8> status_word_table{
    "queued", "running", "succeeded", "succeeded-with-warnings",
    "failed", "skipped", "cancelled", "interrupted"};

}  // namespace

// The spans view the constexpr arrays, so they stay valid for the whole program.
std::span<const std::string_view> result_level_words() { return level_word_table; }
std::span<const std::string_view> run_kind_words() { return run_kind_word_table; }
std::span<const std::string_view> trigger_words() { return trigger_word_table; }
std::span<const std::string_view> run_status_words() { return status_word_table; }

std::string_view result_level_word(ResultLevel level) {
  // The enumerator's value indexes the table directly, so only declared values may be passed.
  return level_word_table[static_cast<std::size_t>(level)];
}
std::optional<ResultLevel> parse_result_level(std::string_view word) {
  return find_word<ResultLevel>(level_word_table, word);
}

std::string_view run_kind_word(RunKind kind) { return run_kind_word_table[static_cast<std::size_t>(kind)]; }
std::optional<RunKind> parse_run_kind(std::string_view word) {
  return find_word<RunKind>(run_kind_word_table, word);
}

std::string_view trigger_word(Trigger trigger) {
  return trigger_word_table[static_cast<std::size_t>(trigger)];
}
std::optional<Trigger> parse_trigger(std::string_view word) {
  return find_word<Trigger>(trigger_word_table, word);
}

std::string_view run_status_word(RunStatus status) {
  return status_word_table[static_cast<std::size_t>(status)];
}
std::optional<RunStatus> parse_run_status(std::string_view word) {
  return find_word<RunStatus>(status_word_table, word);
}

std::string check_reading_text(const CheckReading& reading) {
  if (std::holds_alternative<CheckReading::Structure>(reading.value)) return "structure";
  if (auto* subset = std::get_if<CheckReading::Subset>(&reading.value)) {
    return fmt::format("{}/{}", subset->n, subset->of);
  }
  const auto& size = std::get<CheckReading::Sample>(reading.value).size.value;
  if (std::holds_alternative<SampleSize::All>(size)) return "all";
  if (auto* bytes = std::get_if<SampleSize::Bytes>(&size)) return byte_size_text(bytes->count);
  auto hundredths = std::get<SampleSize::Percent>(size).hundredths;
  // Percent is kept in hundredths and printed with two decimals before trailing zeros are trimmed.
  // 550 gives "5.50", then "5.5%". 500 gives "5.00", "5.", then "5%". 0 gives "0%".
  auto text = fmt::format("{}.{:02}", hundredths / 100, hundredths % 100);
  // The search stops at the '.' at the latest, so only fractional zeros are removed, never zeros
  // of the whole part.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text + "%";
}

std::string reading_what_text(const CheckReading& reading) {
  const LabelWords words = reading_what_words(reading);
  // A one-element span over the local words lets say_words take a single label.
  return say_words(std::span(&words, 1));
}

LabelWords reading_what_words(const CheckReading& reading) {
  // The default "sample" covers samples given in bytes or percent. A sample of everything becomes
  // "all", and the reading argument is check_reading_text's own output.
  std::string_view kind = "sample";
  if (std::holds_alternative<CheckReading::Structure>(reading.value)) kind = "structure";
  if (std::holds_alternative<CheckReading::Subset>(reading.value)) kind = "subset";
  if (auto* sample = std::get_if<CheckReading::Sample>(&reading.value);
      sample != nullptr && std::holds_alternative<SampleSize::All>(sample->size.value)) {
    kind = "all";
  }
  return message_words("reading-what",
                       {{"kind", plain_words(std::string(kind))}, {"reading", plain_words(check_reading_text(reading))}});
}

}  // namespace quarrytide
