// The MIME messages of the e-mail service: `mime_build` turns the message piece prepared for one
// e-mail target into one complete RFC 5322 message per To recipient, each paired with its SMTP
// envelope (`MailEnvelope`). Pure apart from the clock and the random source of the environment;
// deliveries may build messages on several threads at once.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <corvanta/send_context.hpp>
#include "services/_mail/email_config.hpp"
#include "services/attachments.hpp"

namespace corvanta {

// One message to submit: the envelope sender, the envelope recipients in order (the To address,
// then its Cc and Bcc addresses) and the complete message text.
struct MailEnvelope {
  std::string sender;
  std::vector<std::string> recipients;
  std::string message;
  bool operator==(const MailEnvelope&) const = default;
};

// One envelope per entry of `email.targets`, in order. Each message reads the clock for its Date
// and draws its own Message-ID and boundaries from the context's environment.
[[nodiscard]] std::vector<MailEnvelope> mime_build(const Email& email, const PieceContext& piece,
                                                   std::span<const AttachmentData> attachments,
                                                   const SendContext& context);

}  // namespace corvanta
