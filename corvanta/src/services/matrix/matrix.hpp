// The Matrix service: notifications to Matrix rooms and users, either through one of four
// webhook bridges or through the client-server API with its own session, rooms and uploads. The
// `Matrix` object holds the shared read-only `Config` and, when the URL names a "keystore" folder,
// the key store that keeps the session there instead of in the target's store; it is opened once,
// by whichever operation first needs it, from any thread.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>
#include "services/matrix/config.hpp"

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_matrix_url(const NotifyUrl& url);

namespace matrix {

class Matrix final : public Service {
 public:
  explicit Matrix(Config config);

  std::string describe() const override;
  Plan send(SendContext& context, const PieceContext& piece) const override;
  std::optional<MessageLimits> message_limits(std::string_view title, std::string_view body, BodyFormat format,
                                              const SendContext& context) const override;
  std::optional<std::string> render_body(std::string_view text, BodyFormat format) const override;
  AccountIdentity account_identity() const override;
  std::vector<std::shared_ptr<Store>> stores(const SendContext& context) const override;
  std::optional<Plan> closing_plan(SendContext& context) const override;
  std::vector<std::string> private_values() const override;

  [[nodiscard]] const Config& config() const { return *config_; }

 private:
  // The key store (opened now if need be), else the target's store.
  std::shared_ptr<Store> session_store(const SendContext& context) const;

  std::shared_ptr<const Config> config_;
  mutable std::mutex keystore_mutex_;
  mutable std::shared_ptr<Store> keystore_;
};

}  // namespace matrix
}  // namespace corvanta
