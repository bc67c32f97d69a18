// Message preparation: shapes the one message of a send into what a single target's service
// transmits — the body format it receives, the refusal of a message with nothing to send, format
// conversion, the service's limits and the target's overflow mode, the service's rendering — and
// returns the pieces to send. Computes only (logs and records warnings); runs on the target's
// delivery thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/error.hpp>
#include <corvanta/notify_message.hpp>
#include <corvanta/url.hpp>

namespace corvanta {

class Service;
struct ServiceDescriptor;
struct SendContext;

struct MessagePiece {
  std::string title;
  std::string body;
  bool with_attachments = false;
};

struct PreparedMessage {
  std::vector<MessagePiece> pieces;  // at least one
  bool first_attachment_only = false;
  BodyFormat format = BodyFormat::Text;
  std::optional<BodyFormat> source_format;
};

// Converts a body from one format to another; the conversion module supplies it.
using BodyConverter = std::function<std::string(BodyFormat from, BodyFormat to, std::string_view text)>;

struct PrepareInputs {
  const ServiceDescriptor& descriptor;
  const Service& service;
  bool emojis = false;
  OverflowMode overflow = OverflowMode::Upstream;
  std::optional<BodyFormat> format_option;
  const NotifyMessage& message;
  std::uint8_t asset_body_format = body_format_not_given;
  const SendContext& context;
  const BodyConverter& convert;  // may be empty: bodies then pass unconverted
};

[[nodiscard]] std::expected<PreparedMessage, Error> prepare_message(const PrepareInputs& inputs);

// The format the service receives.
[[nodiscard]] BodyFormat choose_body_format(std::span<const BodyFormat> accepted, std::optional<BodyFormat> option,
                                            std::optional<BodyFormat> source);

}  // namespace corvanta
