// What a Matrix message says: the message record a send copies from its piece, and the texts and
// event contents made from it — the HTML rendering the webhook bridges post, the plain and HTML
// forms of the room text event, the notification image event, the content of an uploaded
// attachment — and the body rendering the core asks for before splitting. The record is built
// once per send and then shared read-only by the steps of that send.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <corvanta/notify_message.hpp>
#include <corvanta/send_context.hpp>
#include "services/attachments.hpp"
#include "services/matrix/config.hpp"

namespace corvanta::matrix {

struct MessageRecord {
  std::string title;
  std::string body;
  std::vector<AttachmentData> attachments;  // read, with a media type each
  std::string app_id;
  std::string app_desc;
  std::string colour;
  std::optional<std::string> image_url;  // only with the "image" option and an image template
  // The body came as the caller wrote it: no source format, so the core neither converted nor
  // rendered it.
  bool format_not_given = true;
  BodyFormat format = BodyFormat::Text;
  NotifyType notify_type = NotifyType::Info;
};

// The record of a piece, without its attachments (the client-server mode reads them first).
[[nodiscard]] MessageRecord make_message_record(const Config& config, const SendContext& context,
                                                const PieceContext& piece);
// The attachments as the record keeps them: a missing media type is "application/octet-stream".
[[nodiscard]] std::vector<AttachmentData> record_attachments(std::vector<AttachmentData> files);
// The record of a closing plan: only the app identity is read.
[[nodiscard]] MessageRecord app_only_record(const SendContext& context);

// The HTML the Matrix, T2Bot and Hookshot bridges receive.
[[nodiscard]] std::string webhook_html(const MessageRecord& record);

// The room text event: "body", "msgtype" and, unless the body is text, "format" and
// "formatted_body".
[[nodiscard]] nlohmann::json text_event_content(const Config& config, const MessageRecord& record);
// The notification image event of API version 2.
[[nodiscard]] nlohmann::json image_event_content(const MessageRecord& record);

// Whether a MIME type names an image ("image/" and more, any case).
[[nodiscard]] bool is_image_type(std::string_view mime_type);
// The content an uploaded attachment is posted with; `content_uri` is the upload's answer.
[[nodiscard]] nlohmann::json attachment_content(MatrixVersion version, const AttachmentData& attachment,
                                                nlohmann::json content_uri);

// Slack mode sends HTML as plain text; every other mode sends Markdown as escaped HTML.
[[nodiscard]] std::optional<std::string> matrix_render_body(const Config& config, std::string_view body,
                                                            BodyFormat format);

}  // namespace corvanta::matrix
