// The result of one target in one send: its label, the records of its last attempt, every
// attempt, the warnings recorded while it was delivered, its short identifier, its service and
// whether a later tier of its chain made a failure good. `outcome_summary` reduces a send's
// outcomes to success or one error text. Plain values.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <corvanta/duration.hpp>
#include <corvanta/plan.hpp>

namespace corvanta {

struct DeliveryAttempt {
  std::vector<AttemptRecord> records;
  Duration elapsed{};
};

struct Outcome {
  std::string label;  // "{scheme}:// ({service name})"
  std::vector<AttemptRecord> records;  // of the last attempt
  std::vector<DeliveryAttempt> attempts;
  std::vector<std::string> warnings;
  std::optional<std::string> uid;
  std::string service_id;
  bool covered = false;
  // The target's URL carried the "optional" option: its failure does not fail the summary.
  bool optional = false;

  // Some records, none with an error.
  [[nodiscard]] bool successful() const;
};

// Success, or one text naming every failure that counts, joined with "; ".
[[nodiscard]] std::expected<void, std::string> outcome_summary(const std::vector<Outcome>& outcomes);

}  // namespace corvanta
