// The e-mail service as the core sees it: `email_url_entry` reads a "mailto" or "mailtos" URL
// into the boxed `Email` configuration, whose send (`send_email`) builds one MIME message per To
// recipient and returns the plan that opens the SMTP connection and submits them all through one
// conversation. A send performs no input or output itself.
#pragma once

#include <expected>
#include <memory>

#include <corvanta/error.hpp>
#include <corvanta/plan.hpp>
#include <corvanta/send_context.hpp>
#include <corvanta/service.hpp>
#include "services/_mail/email_config.hpp"

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> email_url_entry(const NotifyUrl& url);

// Connect and I/O time-out of the SMTP connection.
inline constexpr Duration smtp_timeout = Duration::from_seconds(15);

[[nodiscard]] Plan send_email(const Email& email, const SendContext& context, const PieceContext& piece);

}  // namespace corvanta
