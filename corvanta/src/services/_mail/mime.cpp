/*
 * Builds the RFC 5322 messages for one e-mail piece. `build_root` assembles a tree of `MimePart`
 * nodes whose bodies are views into the piece, the attachments or a `BodyTexts` owned by
 * `mime_build`. `mime_build` then writes that one tree into a separate message for each target,
 * each with its own headers. Text parts are written as quoted-printable and attachments as base64,
 * and every multipart gets a fresh random boundary each time it is written. An HTML body becomes
 * multipart/alternative with a plain-text copy, and attachments wrap the body in multipart/mixed,
 * or in multipart/related when images are referenced by cid.
 */
#include "services/_mail/mime.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "convert/body.hpp"
#include <corvanta/env.hpp>
#include "regex.hpp"
#include "services/_mail/mime_encoding.hpp"
#include "text.hpp"
#include "time.hpp"

namespace corvanta {

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Each `Single` part carries one of these; `mime_write_node` picks the body encoder by it, and
// `mime_size_estimate` picks the growth factor by it.
enum class TransferEncoding : std::uint8_t { QuotedPrintable, Base64 };

// One part of a message. Bodies are views of texts that outlive the part (the message piece, the
// attachments, or the builder's own locals); a multipart's one header is made when it is written.
struct MimePart {
  // A leaf part: its headers in order, a blank line, then the body encoded as `encoding` says.
  struct Single {
    HeaderList headers;
    std::string_view body;
    TransferEncoding encoding = TransferEncoding::QuotedPrintable;
  };
  // A container: `subtype` goes into the Content-Type line together with the boundary chosen at
  // write time, and the children are written in order.
  struct Multipart {
    std::string_view subtype;
    std::vector<MimePart> children;
  };
  std::variant<Single, Multipart> node;
};

// Group 1 is the name after "cid:", up to whitespace, a quote, ">" or ")". The pattern is built
// once, on first use.
const Regex& cid_reference_pattern() {
  static const Regex pattern = Regex::fixed("cid:([^\\s\"'>\\)]+)");
  return pattern;
}

// Replaces every non-overlapping occurrence from left to right; e.g. "a%20b%20" with "%20" to " "
// gives "a b ".
std::string replace_all_text(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t found = text.find(from, start);
    // When nothing is found, npos is passed as the length, so the whole remaining text is copied.
    out += text.substr(start, found == std::string_view::npos ? found : found - start);
    if (found == std::string_view::npos) return out;
    out += to;
    start = found + from.size();
  }
}

// Matching is case-insensitive, so "Image/PNG" counts as an image.
bool is_image(const AttachmentData& attachment) { return ascii_lower(attachment.mime_type).starts_with("image/"); }

MimePart mime_text_part(std::string_view subtype, std::string_view body) {
  return {MimePart::Single{{{"Content-Type", "text/" + std::string(subtype) + "; charset=\"utf-8\""},
                            {"Content-Transfer-Encoding", "quoted-printable"}},
                           body,
                           TransferEncoding::QuotedPrintable}};
}

// A type without "/" or with non-ASCII bytes becomes application/octet-stream; a usable type only
// has CR and LF flattened so it stays on one header line.
MimePart mime_attachment_part(const AttachmentData& attachment, std::string_view disposition,
                              std::optional<std::string> content_id) {
  const bool usable_type = attachment.mime_type.find('/') != std::string::npos && is_ascii(attachment.mime_type);
  HeaderList headers{{"Content-Type", usable_type ? mime_single_line(attachment.mime_type) : "application/octet-stream"},
                     {"Content-Transfer-Encoding", "base64"},
                     {"Content-Disposition", std::string(disposition) + "; " + mime_filename_param(attachment.file_name)}};
  // The id is wrapped in angle brackets; the HTML refers to it as "cid:" followed by the same
  // text.
  if (content_id) headers.emplace_back("Content-ID", "<" + mime_single_line(*content_id) + ">");
  // The body is a view of the attachment's bytes, so the attachment must stay alive until every
  // message is written.
  return {MimePart::Single{std::move(headers), *attachment.bytes, TransferEncoding::Base64}};
}

// Counts encoded bodies only: quoted-printable adds an eighth and base64 a third. E.g. a 900-byte
// text gives 1012 and a 900-byte image gives 1200. Headers and boundaries are not counted; the
// caller adds slack for them.
std::size_t mime_size_estimate(const MimePart& part) {
  if (const auto* single = std::get_if<MimePart::Single>(&part.node)) {
    return single->encoding == TransferEncoding::QuotedPrintable ? single->body.size() + single->body.size() / 8
                                                                 : single->body.size() + single->body.size() / 3;
  }
  std::size_t total = 0;
  for (const MimePart& child : std::get<MimePart::Multipart>(part.node).children) total += mime_size_estimate(child);
  return total;
}

void mime_write_node(const MimePart& part, std::string& out, const Environment& env) {
  if (const auto* single = std::get_if<MimePart::Single>(&part.node)) {
    for (const auto& [name, value] : single->headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += single->encoding == TransferEncoding::QuotedPrintable ? quoted_printable_encode(single->body)
                                                                 : base64_mime_body(single->body);
    return;
  }
  const auto& multipart = std::get<MimePart::Multipart>(part.node);
  // Drawn anew on each call, so every multipart in every target's message has its own boundary.
  const std::string boundary = "=============corvanta" + env.random_hex(12) + "==";
  out += "Content-Type: multipart/" + std::string(multipart.subtype) + "; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const MimePart& child : multipart.children) {
    out += "--" + boundary + "\r\n";
    mime_write_node(child, out, env);
    // The CRLF ends the child's body so the next delimiter starts a line. The closing delimiter
    // gets no break; the enclosing writer or the caller handles what follows.
    out += "\r\n";
  }
  out += "--" + boundary + "--";
}

// The texts the root part's views point into; kept alive while the messages are written.
struct BodyTexts {
  // The piece's HTML plus an img tag for each image attachment it did not already reference.
  std::string final_html;
  // Plain-text rendering of the final HTML, sent as the first alternative.
  std::string plain_alternative;
  // The plain body with one "[Image: name]" line per image attachment.
  std::string plain_body;
};

// Chooses the layout: a single plain part, an alternative pair for HTML, and an outer mixed or
// related container when there are attachments. Any text it has to create is stored in `texts`,
// which the returned views point into.
MimePart build_root(const Email& email, const PieceContext& piece, std::span<const AttachmentData> attachments,
                    BodyTexts& texts) {
  const bool html_mail = piece.format == BodyFormat::Html;
  // Inline handling happens only when there are attachments and the e-mail asks for it; otherwise
  // images are plain attachments and the body is left as given.
  const bool inline_images = !attachments.empty() && email.inline_attachments;
  std::vector<std::string> referenced;

  std::string_view body = piece.body;
  if (inline_images && html_mail) {
    for (std::string_view rest = piece.body;;) {
      const auto match = cid_reference_pattern().find(rest);
      if (!match) break;
      // "%20" is turned back into a space so the reference can be compared with file names. Only
      // names that match an attachment are recorded, and each name only once.
      const std::string name = replace_all_text(*match->group(1), "%20", " ");
      const bool attached = std::ranges::any_of(attachments, [&](const auto& a) { return a.file_name == name; });
      if (attached && std::ranges::find(referenced, name) == referenced.end()) referenced.push_back(name);
      const std::string_view whole = *match->group(0);
      // Skips past the whole match, using its offset within `rest`; e.g. in "x cid:a.png y" the
      // match starts at 2 with length 9, leaving " y".
      rest = rest.substr(static_cast<std::size_t>(whole.data() - rest.data()) + whole.size());
    }
    texts.final_html = piece.body;
    for (const AttachmentData& attachment : attachments) {
      // Each image not yet referenced gets an img tag, with spaces written as "%20", and is
      // recorded so that it goes out inline.
      if (!is_image(attachment) || std::ranges::find(referenced, attachment.file_name) != referenced.end()) continue;
      referenced.push_back(attachment.file_name);
      texts.final_html += "<br/><img src=\"cid:" + replace_all_text(attachment.file_name, " ", "%20") + "\">";
    }
    body = texts.final_html;
  } else if (inline_images) {
    std::string lines;
    for (const AttachmentData& attachment : attachments) {
      if (is_image(attachment)) lines += "\n[Image: " + attachment.file_name + "]";
    }
    // The body is replaced only when at least one image was listed; otherwise the view stays on
    // `piece.body`.
    if (!lines.empty()) {
      texts.plain_body = piece.body + lines;
      body = texts.plain_body;
    }
  }

  MimePart body_part = mime_text_part("plain", body);
  if (html_mail) {
    // Rendered from `body`, so the appended image tags are part of the plain copy's source.
    texts.plain_alternative = html_to_plain_text(body);
    std::vector<MimePart> children;
    children.push_back(mime_text_part("plain", texts.plain_alternative));
    children.push_back(mime_text_part("html", body));
    body_part = {MimePart::Multipart{"alternative", std::move(children)}};
  }
  // Without attachments, no outer container is written.
  if (attachments.empty()) return body_part;

  // "related" as soon as any attachment is referenced by the HTML, otherwise "mixed"; the body
  // part is always the first child.
  MimePart root{MimePart::Multipart{referenced.empty() ? "mixed" : "related", {}}};
  auto& children = std::get<MimePart::Multipart>(root.node).children;
  children.push_back(std::move(body_part));
  for (const AttachmentData& attachment : attachments) {
    // A referenced attachment goes inline with a Content-ID equal to its file name with spaces as
    // "%20", which is the form the img tags use. This holds for any referenced file, not only
    // images.
    if (std::ranges::find(referenced, attachment.file_name) != referenced.end()) {
      children.push_back(mime_attachment_part(attachment, "inline", replace_all_text(attachment.file_name, " ", "%20")));
    } else {
      children.push_back(mime_attachment_part(attachment, "attachment", std::nullopt));
    }
  }
  return root;
}

std::string resolve_name(const NameSource& name, const Asset& asset) {
  switch (name.kind) {
    case NameSource::Kind::None: return {};
    case NameSource::Kind::AppId: return asset.app_id;
    case NameSource::Kind::Text: return name.text;
  }
  // Reached only for a kind value outside the listed ones.
  return {};
}

std::string message_host(const Email& email) {
  if (!email.smtp_host.empty()) return email.smtp_host;
  const std::size_t at = email.from_addr.find('@');
  if (at == std::string::npos) return "localhost";
  const std::string_view rest = std::string_view(email.from_addr).substr(at + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

// Header names keep the visible ASCII characters other than ":".
std::string filtered_header_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 0x21 && c <= 0x7E && c != ':') out += c;
  }
  return out;
}

// Comma-joined mailboxes. A display name comes from the first `email.names` entry with the exact
// same address; with no entry the bare address is written.
std::string mailbox_list(const std::vector<std::string>& addresses, const Email& email, const Asset& asset) {
  std::string out;
  for (const std::string& address : addresses) {
    const auto named = std::ranges::find(email.names, address, &AddressName::address);
    const std::string name = named == email.names.end() ? std::string() : resolve_name(named->name, asset);
    out += (out.empty() ? "" : ",") + mime_mailbox(name, address);
  }
  return out;
}

// Keeps the original order and drops every copy of `target` and every address in `excluded`.
std::vector<std::string> without(const std::vector<std::string>& addresses, std::string_view target,
                                 const std::vector<std::string>& excluded = {}) {
  std::vector<std::string> out;
  for (const std::string& address : addresses) {
    if (address != target && std::ranges::find(excluded, address) == excluded.end()) out.push_back(address);
  }
  return out;
}

}  // namespace

// Falls back to the system environment when the context has none. The root tree is built once and
// written once per target.
std::vector<MailEnvelope> mime_build(const Email& email, const PieceContext& piece,
                                     std::span<const AttachmentData> attachments, const SendContext& context) {
  const std::shared_ptr<const Environment> env = context.env ? context.env : system_env();
  const Asset& asset = context.asset;

  std::string subject;
  // Re-joins the title's words with single spaces, so line breaks in it cannot reach the Subject
  // header.
  for (const std::string& word : split_unicode_space(piece.title)) subject += (subject.empty() ? "" : " ") + word;
  const std::string host = message_host(email);

  // X-Application comes first. An e-mail header with exactly the same name replaces that value in
  // place; any other name is appended in order.
  HeaderList custom{{"X-Application", asset.app_id}};
  for (const auto& [name, value] : email.headers) {
    const auto found = std::ranges::find(custom, name, &HeaderList::value_type::first);
    if (found != custom.end()) found->second = value;
    else custom.emplace_back(name, value);
  }
  const std::string from = mime_mailbox(resolve_name(email.from_name, asset), email.from_addr);

  BodyTexts texts;
  // `texts` must stay in scope until the loop ends, because `root` only holds views into it.
  const MimePart root = build_root(email, piece, attachments, texts);

  std::vector<MailEnvelope> envelopes;
  for (const EmailTarget& target : email.targets) {
    // Cc leaves out the target and any address that is also Bcc, so that address is submitted
    // once, as Bcc; Bcc and Reply-To leave out the target.
    const auto cc = without(email.cc, target.address, email.bcc);
    const auto bcc = without(email.bcc, target.address);
    const auto reply_to = without(email.reply_to, target.address);

    std::string message;
    message.reserve(mime_size_estimate(root) + 4096);
    bool autocrypt_written = false;
    for (const auto& [name, value] : custom) {
      const std::string filtered = filtered_header_name(name);
      if (filtered.empty()) continue;
      // Only the first Autocrypt header, matched case-insensitively, is written; later ones are
      // skipped.
      if (equals_ignoring_ascii_case(filtered, "autocrypt")) {
        if (autocrypt_written) continue;
        autocrypt_written = true;
      }
      message += filtered + ": " + mime_header_value(value) + "\r\n";
    }
    message += "Subject: " + mime_header_value(subject) + "\r\n";
    message += "From: " + from + "\r\n";
    message += "To: " + mime_mailbox(resolve_name(target.name, asset), target.address) + "\r\n";
    message += "Message-ID: <" + env->random_hex(16) + "@" + host + ">\r\n";
    if (asset.timezone && !context.time_zone) (void)parse_time_zone_option(*asset.timezone);
    message += "Date: " + rfc5322_date_text(env->unix_seconds()) + "\r\n";
    // Bcc addresses never appear in a header, only in the envelope's recipients.
    if (!cc.empty()) message += "Cc: " + mailbox_list(cc, email, asset) + "\r\n";
    if (!reply_to.empty()) message += "Reply-To: " + mailbox_list(reply_to, email, asset) + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    mime_write_node(root, message, *env);

    // Envelope recipients are in order: the target, then its Cc list, then its Bcc list.
    MailEnvelope envelope{email.from_addr, {target.address}, std::move(message)};
    envelope.recipients.insert(envelope.recipients.end(), cc.begin(), cc.end());
    envelope.recipients.insert(envelope.recipients.end(), bcc.begin(), bcc.end());
    envelopes.push_back(std::move(envelope));
  }
  return envelopes;
}

}  // namespace corvanta
