/*
 * Puts the e-mail service behind the core's `Service` interface. `email_url_entry` parses the URL
 * into an `Email` and boxes it in `EmailService`, whose `send` passes straight to `send_email`.
 * `send_email` checks recipients and the PGP mode, copies the piece's text and the context, then
 * builds a plan. Once the attachments are loaded, that plan builds the MIME envelopes and opens
 * one SMTP connection, and the SMTP conversation runs over it.
 */
#include "services/_mail/email.hpp"

#include <utility>

#include "services/_mail/mime.hpp"
#include "services/_mail/smtp.hpp"
#include "services/attachments.hpp"

namespace corvanta {

namespace {

class EmailService final : public Service {
 public:
  explicit EmailService(Email email) : email_(std::move(email)) {}

  std::string describe() const override { return email_config_debug(email_); }
  // Only the password is listed; a record with no password lists nothing.
  std::vector<std::string> private_values() const override {
    if (email_.password) return {*email_.password};
    return {};
  }
  Plan send(SendContext& context, const PieceContext& piece) const override { return send_email(email_, context, piece); }

 private:
  Email email_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> email_url_entry(const NotifyUrl& url) {
  auto email = parse_email_url(url);
  if (!email) return std::unexpected(std::move(email.error()));
  return std::make_unique<EmailService>(std::move(*email));
}

Plan send_email(const Email& email, const SendContext& context, const PieceContext& piece) {
  // Parsing falls back to the sender only when no recipient text was given, so a URL whose
  // recipient texts all fail `mail_address` arrives here with no targets and fails.
  if (email.targets.empty()) return Plan::fail(Error::Message{"there are no Email recipients to notify"});
  // This build has no PGP: no key is looked up and the message is not sent unprotected.
  if (email.pgp != PgpMode::None) return Plan::fail(Error::Unsupported{"PGP needs the `pgp` feature"});
  // The plan may run after the piece is gone: the builder keeps copies of what it reads.
  PieceContext content{.title = piece.title, .body = piece.body, .format = piece.format};
  SendContext mail_context{.asset = context.asset, .env = context.env, .time_zone = context.time_zone};
  // `email` is captured by reference while the piece and context are copied, so the `Email` must
  // outlive the returned plan.
  auto build = std::make_shared<BuildPlan>(
      [&email, content = std::move(content), mail_context = std::move(mail_context)](std::vector<AttachmentData> files) {
        // The envelopes are built inside the builder, after the attachment files are loaded, so
        // each message holds their bytes.
        SmtpSettings settings{.envelopes = mime_build(email, content, files, mail_context),
                              .user = email.user,
                              .password = email.password,
                              .mode = email.mode,
                              .mode_source = email.mode_source};
        // Only `Ssl` starts TLS on connect; `StartTls` and `Insecure` both open a plain
        // connection, and certificates are always verified.
        ConnectRequest request{.address = email.smtp_host + ":" + std::to_string(email.port),
                               .connect_timeout = smtp_timeout,
                               .read_timeout = smtp_timeout,
                               .tls_at_once = email.mode == SecureMode::Ssl,
                               .verify = true};
        std::vector<Plan> steps;
        steps.push_back(Plan::done());
        steps.push_back(Plan::connect(
            std::move(request), [settings = std::move(settings)](std::shared_ptr<ExchangeTransport> transport,
                                                                 Machine& machine) mutable {
              return start_smtp_conversation(*transport, machine, std::move(settings));
            }));
        return Plan::seq(std::move(steps));
      });
  // The piece's attachments go to `with_attachments` together with the builder, which turns the
  // loaded files into the SMTP steps.
  return with_attachments(piece.attachments, std::move(build));
}

}  // namespace corvanta
