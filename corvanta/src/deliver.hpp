// Delivery of one message to one target: the number of attempts, the Asset the target sees, its
// stores (opened once, loaded before anything else), the prepared message, and attempt by attempt
// each piece with the resources the service asked for and the plan it returns; accepted pieces
// and `Once` steps are not sent again by a retry. Never fails as a whole: everything ends in the
// target's `Outcome`. Runs wholly on the calling thread; warnings recorded meanwhile go to the
// target's outcome only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <corvanta/http1/method.hpp>
#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include <corvanta/send_context.hpp>

namespace corvanta {

struct DeliveryContext {
  const TagSelection& tags;
  const Notifier& notifier;
  const NotifyMessage& message;
  const OutcomeCallback& on_outcome;
};

// Calls `on_outcome` with the outcome before returning it.
[[nodiscard]] Outcome deliver_to_target(const DeliveryContext& context, const DeliveryTarget& target);

// Hands an outcome to the caller's callback; a callback that throws is logged and ignored.
void report_outcome(const OutcomeCallback& on_outcome, const Outcome& outcome);

// The retry count of the first selection tag with one that the target carries.
[[nodiscard]] std::optional<std::uint32_t> tag_retry_override(const TagSelection& selection,
                                                              const std::vector<Tag>& target_tags);

[[nodiscard]] Outcome target_outcome(const Notifier& notifier, const DeliveryTarget& target,
                                     std::vector<DeliveryAttempt> attempts, std::vector<std::string> warnings);

// The "method" option: GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS or UPDATE in any case.
[[nodiscard]] std::optional<Method> parse_method_name(std::string_view text);

// The Asset a target sees: the notifier's, with the target's overrides when it has any.
[[nodiscard]] Asset target_asset(const Notifier& notifier, const DeliveryTarget& target);

// The target's own store (its cell must be filled), then the service's.
[[nodiscard]] std::vector<std::shared_ptr<Store>> target_stores(const DeliveryTarget& target,
                                                                const SendContext& context);

// The service's last plan for a target that ever started a delivery; none otherwise.
std::optional<std::vector<AttemptRecord>> run_closing_plan(const DeliveryTarget& target, const Asset& asset,
                                                           const std::shared_ptr<Machine>& machine);

}  // namespace corvanta
