/*
 * Turns a NotifyMessage into the pieces a service will send. It chooses the body format, rejects a
 * message with nothing to send, converts the body between formats, then applies the service's
 * limits in order: title length, a title merged into the body when the service has no title field,
 * line count, and body length by splitting or truncating. When the source format is known and the
 * service renders bodies, each piece is rendered and re-split by its rendered length. Attachments
 * are flagged on the first piece.
 */
#include <corvanta/prepare.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "convert/body_split.hpp"
#include <corvanta/send_context.hpp>
#include <corvanta/service.hpp>
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

std::optional<BodyFormat> format_of_byte(std::uint8_t value) {
  // Any byte above Markdown's value reads as no format, so the caller falls back to the next
  // source.
  if (value <= static_cast<std::uint8_t>(BodyFormat::Markdown)) return static_cast<BodyFormat>(value);
  return std::nullopt;
}

bool listed(std::span<const BodyFormat> formats, BodyFormat format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

std::string merge_title(std::string_view title, std::string_view body, BodyFormat format,
                        std::optional<BodyFormat> source) {
  // HTML gets a bold title and a break; Markdown gets a heading only when a source format is
  // known; everything else is the title, CRLF, then the body.
  switch (format) {
    case BodyFormat::Html:
      return fmt::format("<b>{}</b><br />\r\n{}", title, body);
    case BodyFormat::Markdown:
      if (source) {
        // Leading spaces, '#' and '-' are stripped so "## Alert" becomes "# Alert"; a title made
        // only of these gives a bare "# ".
        const std::size_t begin = title.find_first_not_of(" #-");
        return fmt::format("# {}\n{}", begin == std::string_view::npos ? "" : title.substr(begin), body);
      }
      break;
    case BodyFormat::Text:
      break;
  }
  return fmt::format("{}\r\n{}", title, body);
}

// Keeps the first `max_lines` lines, cut at each run of carriage returns ended by a line feed.
std::string keep_lines(std::string_view body, std::uint64_t max_lines) {
  std::string kept;
  std::uint64_t lines = 0;
  std::size_t start = 0;
  // Line endings become CRLF. Example: "a\r\nb\nc" with max_lines 2 finds the first feed at 2,
  // trims the '\r' to keep "a", then keeps "b" and stops: "a\r\nb".
  while (lines < max_lines) {
    const std::size_t feed = body.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? body.size() : feed;
    if (feed != std::string_view::npos) {
      while (end > start && body[end - 1] == '\r') --end;
    }
    if (lines > 0) kept += "\r\n";
    kept.append(body.substr(start, end - start));
    ++lines;
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return kept;
}

std::string cut_title(std::string_view title, std::uint64_t title_max) {
  const std::u32string chars = utf8_characters(title);
  // A zero limit means no cut here; the limit counts characters, not bytes.
  if (title_max == 0 || chars.size() <= title_max) return std::string(title);
  const std::string cut = utf8_from_characters(std::u32string_view(chars).substr(0, title_max));
  // Whitespace left at the end of the cut is removed.
  return std::string(trim_unicode_end(cut));
}

std::string truncated_chunk(std::string chunk, BodyFormat format) {
  chunk = trim_piece(chunk);
  if (format == BodyFormat::Markdown) {
    std::size_t backslashes = 0;
    while (backslashes < chunk.size() && chunk[chunk.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) chunk.pop_back();
  }
  return chunk;
}

// The longest head of the body that fits `limit`, cut where the split would cut. The split
// prefers the last line break of a window, however early: a short first line followed by a long
// one would leave only that line. So the head of what follows is added while room is left: a
// head that ends inside a word only while less than half the limit is kept (HTML from plain text
// has no spaces to cut at). Each cut reads only the text its window and look-ahead can reach.
std::string truncated_body(std::string_view body, std::size_t limit, BodyFormat format) {
  // The bytes of the first `characters` characters of `text`.
  const auto bytes_of = [](std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    // Characters are counted by decoding each one's byte length, stopping at the end of the text.
    for (std::size_t i = 0; i < characters && at < text.size(); ++i) at += decode_utf8_at(text, at).length;
    return at;
  };
  std::string kept;
  std::size_t room = limit;
  while (!body.empty() && room > 0) {
    // The window of 2 * room + 64 characters gives the splitter look-ahead without scanning the
    // whole body.
    const std::vector<std::string> chunks = cut_text_chunks(body.substr(0, bytes_of(body, 2 * room + 64)), room, format);
    const std::size_t characters = chunks.empty() ? 0 : character_count(chunks.front());
    // A window that yields no characters would never advance, so the loop stops.
    if (characters == 0) break;
    const std::size_t used = bytes_of(body, characters);
    // A boundary is the end of the body or a whitespace byte as the last one taken.
    const bool at_boundary =
        used == body.size() || std::string_view(" \t\r\n").find(body[used - 1]) != std::string_view::npos;
    // With limit 100, a mid-word chunk is still taken after 30 characters are kept (60 < 100) but
    // refused after 60 (120 >= 100).
    if (!kept.empty() && !at_boundary && 2 * (limit - room) >= limit) break;
    // The minimum keeps `room` from wrapping below zero.
    room -= std::min(room, characters);
    kept += chunks.front();
    body.remove_prefix(used);
  }
  return kept;
}

std::vector<MessagePiece> apply_overflow(std::string title, std::string body, OverflowMode overflow,
                                         const MessageLimits& limits, BodyFormat format) {
  // Upstream leaves both title and body untouched, for the service to handle.
  if (overflow == OverflowMode::Upstream) return {{std::move(title), std::move(body)}};
  title = cut_title(title, limits.title_max);
  // A zero body limit means unlimited; the length is counted in characters.
  if (limits.body_max == 0 || character_count(body) <= limits.body_max) {
    return {{std::move(title), std::move(body)}};
  }
  if (overflow == OverflowMode::Truncate) {
    return {{std::move(title), truncated_chunk(truncated_body(body, limits.body_max, format), format)}};
  }
  std::vector<std::string> chunks = cut_text_chunks(body, limits.body_max, format);
  std::vector<MessagePiece> pieces;
  for (std::string& chunk : chunks) {
    std::string trimmed = trim_piece(chunk);
    // Blank chunks are dropped, and the title goes only on the first piece kept.
    if (trimmed.empty()) continue;
    pieces.push_back({pieces.empty() ? title : std::string(), std::move(trimmed)});
  }
  // When every chunk was blank, one piece keeps the title so the message is not lost.
  if (pieces.empty()) pieces.push_back({std::move(title), std::string()});
  return pieces;
}

void add_chunks(std::vector<MessagePiece>& out, std::string title, std::vector<std::string> chunks) {
  bool first = true;
  for (std::string& chunk : chunks) {
    // Only the first chunk carries the title; later ones have an empty title.
    out.push_back({first ? std::move(title) : std::string(), std::move(chunk)});
    first = false;
  }
}

std::vector<std::string> render_chunks(const MessagePiece& piece, OverflowMode overflow, const Service& service,
                                       BodyFormat format, std::uint64_t body_max) {
  std::optional<std::string> rendering = service.render_body(piece.body, format);
  // A service that does not render returns nothing, and the raw body is used instead.
  std::string rendered = rendering ? std::move(*rendering) : piece.body;
  if (overflow == OverflowMode::Upstream) return {std::move(rendered)};
  const std::size_t max_chunks = overflow == OverflowMode::Truncate ? 1 : SIZE_MAX;
  // These services cut the rendered text itself rather than the source.
  if (service.split_after_render()) return prepare_split_body(rendered, body_max, max_chunks);
  if (piece.body.empty() || body_max == 0 || character_count(rendered) <= body_max) return {std::move(rendered)};

  const SplitBody body = split_body_of(piece.body);
  const std::u32string characters = utf8_characters(piece.body);
  // Cut offsets are counted in characters for the dialect, which is passed as the format's byte
  // value.
  const std::vector<std::size_t> cuts =
      dialect_unit_offsets(std::vector<char32_t>(characters.begin(), characters.end()), static_cast<std::uint8_t>(format));
  const RenderStep render = [&](std::string_view text) { return service.render_body(text, format); };
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < characters.size() && chunks.size() < max_chunks) {
    auto [chunk, used] = next_rendered_chunk(body, start, body_max, render, cuts);
    // At least one character is consumed per round, so the loop always ends.
    start += std::max<std::size_t>(used, 1);
    // Empty rendered chunks are dropped, except that the first is kept so at least one chunk
    // exists.
    if (!chunk.empty() || chunks.empty()) chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace

BodyFormat choose_body_format(std::span<const BodyFormat> accepted, std::optional<BodyFormat> option,
                              std::optional<BodyFormat> source) {
  // Examples: no accepted formats gives the option or Text; one accepted format loses to any
  // option, listed or not; with {Html, Markdown}, no option and source Markdown the result is
  // Markdown, and with source Text it is Html.
  if (accepted.empty()) return option.value_or(BodyFormat::Text);
  if (accepted.size() == 1) return option.value_or(accepted.front());
  if (option && listed(accepted, *option)) return *option;
  if (source && listed(accepted, *source)) return *source;
  return accepted.front();
}

std::expected<PreparedMessage, Error> prepare_message(const PrepareInputs& in) {
  const NotifyMessage& message = in.message;
  std::optional<BodyFormat> source = format_of_byte(message.body_format);
  // The message's own format wins; the asset's is the fallback.
  if (!source) source = format_of_byte(in.asset_body_format);
  const BodyFormat format = choose_body_format(in.descriptor.body_formats, in.format_option, source);

  // An empty body is allowed only with attachments and a service that takes them.
  if (message.body.empty()) {
    if (message.attachments.empty()) {
      return std::unexpected(Error::Message{"no message body or attachment was specified"});
    }
    if (!in.descriptor.attachments) {
      return std::unexpected(Error::Message{fmt::format("{} does not support attachments", in.descriptor.name)});
    }
  }
  if (in.emojis) {
    warn_and_record("corvanta::prepare",
                    "emoji shortcodes are sent as written: this build has no emoji support");
  }

  std::string title = message.title;
  std::string body = message.body;
  if (source && *source != format && in.convert) {
    body = in.convert(*source, format, body);
    // The title is converted only when the descriptor says it will be merged into the body; the
    // descriptor is read here, not the service's limits.
    if (!title.empty() && in.descriptor.title_max == 0) title = in.convert(*source, format, title);
  }

  // The service may set limits from the content; otherwise the descriptor's fixed limits apply.
  const MessageLimits limits = in.service.message_limits(title, body, format, in.context)
                                   .value_or(MessageLimits{in.descriptor.title_max, in.descriptor.body_max,
                                                           in.descriptor.max_lines});
  title = std::string(trim_unicode(title));
  // The body keeps its leading whitespace, which matters for indented text.
  body = std::string(trim_unicode_end(body));
  if (limits.title_max == 0 && !title.empty()) {
    body = merge_title(title, body, format, source);
    title.clear();
  }
  // Without a line feed there is a single line, so nothing can exceed the limit.
  if (limits.max_lines != 0 && body.find('\n') != std::string::npos) body = keep_lines(body, limits.max_lines);

  std::vector<MessagePiece> pieces = apply_overflow(std::move(title), std::move(body), in.overflow, limits, format);
  // Rendering an empty body is used as a probe for whether the service renders at all.
  if (source && in.service.render_body("", format)) {
    std::vector<MessagePiece> rendered;
    for (MessagePiece& piece : pieces) {
      add_chunks(rendered, std::move(piece.title), render_chunks(piece, in.overflow, in.service, format, limits.body_max));
    }
    pieces = std::move(rendered);
  }

  PreparedMessage prepared{.pieces = std::move(pieces), .format = format, .source_format = source};
  if (!message.attachments.empty()) prepared.pieces.front().with_attachments = true;
  // Truncation with two or more attachments keeps only the first.
  prepared.first_attachment_only = in.overflow == OverflowMode::Truncate && message.attachments.size() >= 2;
  return prepared;
}

}  // namespace corvanta
