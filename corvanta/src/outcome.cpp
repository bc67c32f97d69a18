/*
 * Judges single outcomes and folds a send's outcomes into one result: success, or one text listing
 * every failed attempt of the outcomes that count.
 */
#include <corvanta/outcome.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace corvanta {

// An outcome with no records counts as failed, as does one with any errored record.
bool Outcome::successful() const {
  return !records.empty() &&
         std::none_of(records.begin(), records.end(), [](const AttemptRecord& r) { return r.error.has_value(); });
}

std::expected<void, std::string> outcome_summary(const std::vector<Outcome>& outcomes) {
  if (outcomes.empty()) return std::unexpected(std::string("no URL was notified"));
  // Covered and optional outcomes never make the send fail, and their errors stay out of the text.
  const auto counts = [](const Outcome& o) { return !o.covered && !o.optional; };
  const bool failed = std::any_of(outcomes.begin(), outcomes.end(),
                                  [&](const Outcome& o) { return counts(o) && !o.successful(); });
  if (!failed) return {};
  std::vector<std::string> lines;
  for (const Outcome& outcome : outcomes) {
    if (!counts(outcome)) continue;
    for (const AttemptRecord& record : outcome.records) {
      if (!record.error) continue;
      // Each failed record gives "label key: error", or "label: error" without a key; entries are
      // joined with "; ".
      lines.push_back(record.key ? fmt::format("{} {}: {}", outcome.label, *record.key, fmt_notify_error(*record.error))
                                 : fmt::format("{}: {}", outcome.label, fmt_notify_error(*record.error)));
    }
  }
  return std::unexpected(fmt::format("{}", fmt::join(lines, "; ")));
}

}  // namespace corvanta
