// The service of a scheme the caller registered with a callback: `send` hands each piece to the
// callback, whose plan is run like any service's. The callback is shared and may be called from
// several delivery threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <corvanta/plan.hpp>
#include <corvanta/send_context.hpp>
#include <corvanta/service.hpp>
#include <corvanta/url.hpp>

namespace corvanta {

class CustomNotify;

class CustomNotifyCallback {
 public:
  using Function = std::function<Plan(SendContext&, const PieceContext&, const CustomNotify&)>;
  explicit CustomNotifyCallback(Function function) : function_(std::move(function)) {}
  Plan operator()(SendContext& context, const PieceContext& piece, const CustomNotify& service) const {
    return function_(context, piece, service);
  }

 private:
  Function function_;
};

class CustomNotify final : public Service {
 public:
  CustomNotify(NotifyUrl config, std::shared_ptr<const CustomNotifyCallback> callback)
      : config_(std::move(config)), callback_(std::move(callback)) {}

  std::string describe() const override;
  Plan send(SendContext& context, const PieceContext& piece) const override;
  // The target's common options as read from its URL.
  const NotifyUrl& config() const { return config_; }

 private:
  NotifyUrl config_;
  std::shared_ptr<const CustomNotifyCallback> callback_;
};

[[nodiscard]] std::unique_ptr<Service> custom_notify_service(const NotifyUrl& url,
                                                             std::shared_ptr<const CustomNotifyCallback> callback);

}  // namespace corvanta
