/*
 * Builds the message record of a send and the Matrix payloads made from it. make_message_record
 * copies title, body, format and type from the piece and takes the colour and image from the
 * asset. record_attachments fills in missing media types. The content functions then render the
 * record as webhook HTML, a room text event, an image event or an attachment event, escaping the
 * body according to whether its format was given.
 */
#include "services/matrix/content.hpp"

#include <corvanta/asset.hpp>
#include "convert/body.hpp"
#include "convert/markup.hpp"
#include "text.hpp"

namespace corvanta::matrix {

namespace {

std::size_t type_index(NotifyType type) { return static_cast<std::size_t>(type); }

// A Markdown body the core did not render goes out as escaped text, with the warning.
std::string html_body_part(const MessageRecord& record) {
  // Only Markdown with no source format is escaped here; any other body passes through unchanged.
  if (record.format == BodyFormat::Markdown && record.format_not_given) {
    warn_markdown_plain();
    return escape_html_rich(record.body, NewlinesAsBreaks::Yes, SpacesAsEntities::Yes);
  }
  return record.body;
}

std::string html_with_heading(const MessageRecord& record, SpacesAsEntities title_spaces) {
  std::string html;
  if (!record.title.empty()) {
    html = "<h1>" + escape_html_rich(record.title, NewlinesAsBreaks::No, title_spaces) + "</h1>";
    // The heading is followed by <br/> only when the body is not Markdown.
    if (record.format != BodyFormat::Markdown) html += "<br/>";
  }
  return html + html_body_part(record);
}

}  // namespace

MessageRecord make_message_record(const Config& config, const SendContext& context, const PieceContext& piece) {
  MessageRecord record = app_only_record(context);
  record.title = piece.title;
  record.body = piece.body;
  const std::size_t type = type_index(piece.notify_type);
  // Colours are looked up by the enum's value. A type past the end of the table, or one with an
  // empty entry, falls back to the asset's default colour.
  record.colour = type < context.asset.html_colors.size() && !context.asset.html_colors[type].empty()
                      ? context.asset.html_colors[type]
                      : context.asset.default_html_color;
  // The image URL is set only when both the "image" option and the asset's URL template exist.
  if (config.include_image && context.asset.image_url_mask) {
    record.image_url = asset_image_url(context.asset, *context.asset.image_url_mask, piece.notify_type, 0);
  }
  // A piece without a source format marks its body as untouched by the core.
  record.format_not_given = !piece.source_format.has_value();
  record.format = piece.format;
  record.notify_type = piece.notify_type;
  return record;
}

std::vector<AttachmentData> record_attachments(std::vector<AttachmentData> files) {
  for (AttachmentData& file : files) {
    if (file.mime_type.empty()) file.mime_type = "application/octet-stream";
  }
  return files;
}

MessageRecord app_only_record(const SendContext& context) {
  MessageRecord record;
  record.app_id = context.asset.app_id;
  record.app_desc = context.asset.app_desc;
  return record;
}

std::string webhook_html(const MessageRecord& record) { return html_with_heading(record, SpacesAsEntities::Yes); }

nlohmann::json text_event_content(const Config& config, const MessageRecord& record) {
  // The plain form opens with a "# title" line ending in CRLF. A body whose format was given and
  // is not text is converted from HTML to plain text; any other body is used as it is.
  std::string plain = record.title.empty() ? std::string() : "# " + record.title + "\r\n";
  const bool converted = !record.format_not_given && record.format != BodyFormat::Text;
  plain += converted ? html_to_plain_text(record.body) : record.body;
  nlohmann::json content = {{"body", std::move(plain)}, {"msgtype", "m." + config.msgtype}};
  // Any format other than text adds the HTML form. Unlike in webhook_html, spaces in its title are
  // not turned into entities.
  if (record.format != BodyFormat::Text) {
    content["format"] = "org.matrix.custom.html";
    content["formatted_body"] = html_with_heading(record, SpacesAsEntities::No);
  }
  return content;
}

nlohmann::json image_event_content(const MessageRecord& record) {
  // Without a title, the body is the notify type's word; a missing image URL becomes the empty
  // text.
  return {{"body", record.title.empty() ? std::string(notify_type_word(record.notify_type)) : record.title},
          {"msgtype", "m.image"},
          {"url", record.image_url.value_or("")}};
}

bool is_image_type(std::string_view mime_type) {
  // "image/" alone is six characters long and passes.
  return mime_type.size() >= 6 && ascii_lower(mime_type).starts_with("image/");
}

nlohmann::json attachment_content(MatrixVersion version, const AttachmentData& attachment, nlohmann::json content_uri) {
  const bool image = is_image_type(attachment.mime_type);
  nlohmann::json content = nlohmann::json::object();
  // Version 2 posts every attachment as an image with a fixed body name and only its MIME type.
  // Version 3 uses the file name, posts non-images as m.file with a filename field, and adds the
  // byte size, which is 0 when no bytes are held.
  if (version == MatrixVersion::V2) {
    content["body"] = "tta.webp";
    content["info"] = {{"mimetype", attachment.mime_type}};
    content["msgtype"] = "m.image";
  } else {
    content["body"] = attachment.file_name;
    if (!image) content["filename"] = attachment.file_name;
    content["info"] = {{"mimetype", attachment.mime_type},
                       {"size", attachment.bytes ? attachment.bytes->size() : std::size_t{0}}};
    content["msgtype"] = image ? "m.image" : "m.file";
  }
  content["url"] = std::move(content_uri);
  return content;
}

std::optional<std::string> matrix_render_body(const Config& config, std::string_view body, BodyFormat format) {
  // Slack mode turns HTML into plain text and keeps other formats unchanged. Every other mode
  // escapes Markdown into HTML with the warning. Nothing as the result means the body is kept as
  // it is.
  if (config.mode == MatrixWebhookMode::Slack) {
    if (format == BodyFormat::Html) return html_to_plain_text(body);
    return std::nullopt;
  }
  if (format != BodyFormat::Markdown) return std::nullopt;
  warn_markdown_plain();
  return escape_html_rich(body, NewlinesAsBreaks::Yes, SpacesAsEntities::Yes);
}

}  // namespace corvanta::matrix
