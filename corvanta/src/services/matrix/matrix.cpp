/*
 * Builds the Matrix service from a parsed URL and runs its sends. In a webhook mode the message
 * record goes to the webhook bridge; otherwise the attachments are read first, then the session is
 * loaded, logged in and delivered. The session's store is the key store when the URL names one,
 * opened lazily under the mutex and then reused, else the target's store. The closing plan logs
 * out a session that should_log_out accepts.
 */
#include "services/matrix/matrix.hpp"

#include <fmt/format.h>

#include <corvanta/env.hpp>
#include "services/attachments.hpp"
#include "services/matrix/content.hpp"
#include "services/matrix/server/auth.hpp"
#include "services/matrix/server/send.hpp"
#include "services/matrix/sizing.hpp"
#include "services/matrix/webhook.hpp"
#include "store.hpp"
#include "warnings.hpp"

namespace corvanta {

// A configuration error is passed on as the parse error, and no service is made.
std::expected<std::unique_ptr<Service>, Error> parse_matrix_url(const NotifyUrl& url) {
  auto config = matrix::parse_matrix_config(url);
  if (!config) return std::unexpected(std::move(config).error());
  return std::make_unique<matrix::Matrix>(std::move(*config));
}

namespace matrix {

namespace {

constexpr std::string_view log_target = "corvanta::services::matrix";

// The context's environment when it carries one, else the process-wide one.
std::shared_ptr<const Environment> environment_of(const SendContext& context) {
  return context.env ? context.env : system_env();
}

}  // namespace

Matrix::Matrix(Config config) : config_(std::make_shared<const Config>(std::move(config))) {}

std::string Matrix::describe() const {
  // The lock keeps this read of keystore_ from racing its lazy opening in session_store.
  const std::lock_guard lock(keystore_mutex_);
  return fmt::format("Matrix {{ cfg: {}, keystore: {} }}", describe_config(*config_),
                     keystore_ ? keystore_->describe() : std::string("None"));
}

Plan Matrix::send(SendContext& context, const PieceContext& piece) const {
  // This is only a warning: the send still goes ahead over plain HTTP.
  if (credentials_in_clear(*config_)) {
    warn_and_record(log_target, fmt::format("Matrix: the password or access token goes to {} over plain HTTP; "
                                            "use matrixs:// to protect it",
                                            config_->host));
  }
  MessageRecord record = make_message_record(*config_, context, piece);
  // Webhook modes skip the session, its store and the attachment reading below.
  if (config_->mode != MatrixWebhookMode::Off) return webhook_send(*config_, record, *environment_of(context));
  SessionSources sources{.config = config_,
                         .store = session_store(context),
                         .env = environment_of(context),
                         .progress = context.progress,
                         .piece = piece.index};
  // Shared so that with_attachments can call it once the files are read, and the record gains them
  // only then. The login is deferred so that it starts when the plan runs, not while it is built.
  auto deliver = std::make_shared<BuildPlan>(
      [record = std::move(record), sources = std::move(sources)](std::vector<AttachmentData> files) mutable {
        record.attachments = record_attachments(std::move(files));
        sources.message = std::make_shared<const MessageRecord>(std::move(record));
        return Plan::defer([sources = std::move(sources)]() mutable {
          return matrix_login(load_session(std::move(sources)),
                              [](Session session) { return matrix_deliver(std::move(session)); });
        });
      });
  return with_attachments(piece.attachments, std::move(deliver));
}

std::optional<MessageLimits> Matrix::message_limits(std::string_view title, std::string_view body, BodyFormat format,
                                                    const SendContext& /*context*/) const {
  return matrix_message_limits(*config_, title, body, format);
}

std::optional<std::string> Matrix::render_body(std::string_view text, BodyFormat format) const {
  return matrix_render_body(*config_, text, format);
}

// The password field also carries an access token given in the URL, which matrix_login reads from
// that same field.
std::vector<std::string> Matrix::private_values() const {
  const Config& c = *config_;
  std::vector<std::string> values;
  if (c.password) values.push_back(*c.password);
  if (c.t2bot_token) values.push_back(*c.t2bot_token);
  // A T2Bot webhook ID stands where a host would.
  if (c.mode == MatrixWebhookMode::T2bot) values.push_back(c.host);
  return values;
}

AccountIdentity Matrix::account_identity() const { return AccountIdentity::of(matrix_identity_parts(*config_)); }

std::vector<std::shared_ptr<Store>> Matrix::stores(const SendContext& context) const {
  if (!config_->keystore) return {};
  return {session_store(context)};
}

// Webhook sends keep no session, so there is nothing to log out. The record made here holds only
// the app's data, which the requests need for their User-Agent.
std::optional<Plan> Matrix::closing_plan(SendContext& context) const {
  if (config_->mode != MatrixWebhookMode::Off) return std::nullopt;
  Session session = load_session({.config = config_,
                                  .message = std::make_shared<const MessageRecord>(app_only_record(context)),
                                  .store = session_store(context),
                                  .env = environment_of(context)});
  if (!should_log_out(*session)) return std::nullopt;
  return matrix_logout(std::move(session));
}

std::shared_ptr<Store> Matrix::session_store(const SendContext& context) const {
  // Without a key store no lock is taken, and the store is the one the context supplies.
  if (!config_->keystore) return context.target_store;
  const std::lock_guard lock(keystore_mutex_);
  // Opened at most once; every later call, from any thread, gets the same store.
  if (!keystore_) keystore_ = open_url_store(*config_->keystore, *config_, environment_of(context));
  return keystore_;
}

}  // namespace matrix
}  // namespace corvanta
