/*
 * CustomNotify forwards every piece to the shared callback and passes itself along. The callback
 * can then read the target's URL options through config() and return the plan to run.
 */
#include "custom_notify.hpp"

#include <fmt/format.h>

namespace corvanta {

std::string CustomNotify::describe() const {
  return fmt::format("CustomNotify {{ scheme: \"{}\", .. }}", config_.schema);
}

Plan CustomNotify::send(SendContext& context, const PieceContext& piece) const {
  return (*callback_)(context, piece, *this);
}

std::unique_ptr<Service> custom_notify_service(const NotifyUrl& url,
                                               std::shared_ptr<const CustomNotifyCallback> callback) {
  return std::make_unique<CustomNotify>(url, std::move(callback));
}

}  // namespace corvanta
