/*
 * Produces the 7-bit text that the mail builder writes: header values, mailboxes, file name
 * parameters and the two body encodings. Header text is first flattened to one line by
 * `mime_single_line`, then either folded at spaces or, if it holds non-ASCII bytes, turned into
 * base64 encoded words. Bodies are quoted-printable line by line with soft breaks, or base64 cut
 * into 76-character lines. The functions keep no state of their own.
 */
#include "services/_mail/mime_encoding.hpp"

#include <algorithm>

#include "text/base64.hpp"
#include "text/unicode.hpp"

namespace corvanta {

namespace {

// 45 bytes encode to 60 base64 characters; with the 12 characters of "=?utf-8?b?" and "?=" a word
// is 72 long, which fits within the 76-character fold width.
constexpr std::size_t encoded_word_bytes = 45;
constexpr std::size_t fold_width = 76;
constexpr std::string_view upper_hex = "0123456789ABCDEF";

// Writes the lead then two uppercase hex digits; e.g. byte 0xE9 with '=' gives "=E9".
void append_escape(std::string& out, char lead, unsigned char byte) {
  out += lead;
  out += upper_hex[byte >> 4];
  out += upper_hex[byte & 0x0F];
}

// RFC 2047 "specials" that a plain display name must not show unquoted.
bool needs_quotes(std::string_view name) {
  return name.find_first_of("()<>[]@,;:\\\".") != std::string_view::npos;
}

// The characters an RFC 5987 value may carry unescaped; every other byte is percent-escaped.
bool is_attr_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// A trailing space or tab is escaped so it survives transport. A non-final character may only fill
// a line up to 75, leaving room for the "=" soft break, while the last one may reach 76. E.g. at
// count 74 a 3-wide escape that is not last gives 77 > 75, so "=\r\n" comes first.
void append_quoted_printable_line(std::string& out, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    const bool literal = (byte >= 0x21 && byte <= 0x7E && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
    const std::size_t width = literal ? 1 : 3;
    if (count + width > (last ? fold_width : fold_width - 1)) {
      out += "=\r\n";
      count = 0;
    }
    if (literal) out += static_cast<char>(byte);
    else append_escape(out, '=', byte);
    count += width;
  }
}

}  // namespace

std::string mime_single_line(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '\r', ' ');
  std::ranges::replace(out, '\n', ' ');
  return out;
}

// Cuts only between UTF-8 characters, using the length reported by `decode_utf8_at` at each
// offset.
std::string mime_encoded_word(std::string_view text, std::string_view separator) {
  std::string out;
  const auto close = [&](std::string_view piece) {
    if (!out.empty()) out += separator;
    out += "=?utf-8?b?";
    out += base64_encode(piece);
    out += "?=";
  };
  std::size_t start = 0;
  std::size_t offset = 0;
  bool closed_any = false;
  while (offset < text.size()) {
    const std::size_t length = decode_utf8_at(text, offset).length;
    // E.g. 50 bytes of two-byte characters: after 22 characters (44 bytes), a 23rd would make 46 >
    // 45, so 44 bytes are closed as one word and the remaining 6 make the second.
    if (offset - start + length > encoded_word_bytes) {
      close(text.substr(start, offset - start));
      closed_any = true;
      start = offset;
    }
    offset += length;
  }
  // Closes the leftover piece, and also writes one word for an empty text, where the loop never
  // ran.
  if (offset > start || !closed_any) close(text.substr(start, offset - start));
  return out;
}

std::string mime_header_value(std::string_view text) {
  std::string line = mime_single_line(text);
  // Non-ASCII values are written entirely as encoded words, each on its own continuation line.
  if (!is_ascii(line)) return mime_encoded_word(line, "\r\n ");
  if (line.size() <= fold_width) return line;
  std::string out;
  out.reserve(line.size() + 8);
  std::size_t width = 0;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t space = line.find(' ', start);
    const std::string_view piece = std::string_view(line).substr(start, space == std::string::npos ? space : space - start);
    if (!first) {
      // Folding happens at a space, replacing it with CRLF plus a space. A single word longer than
      // the width is still written whole.
      if (width + piece.size() + 1 > fold_width && width != 0) {
        out += "\r\n ";
        // The leading space of the continuation line counts toward its width.
        width = 1;
      } else {
        out += ' ';
        width += 1;
      }
    }
    out += piece;
    width += piece.size();
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

std::string mime_mailbox(std::string_view display_name, std::string_view address) {
  if (display_name.empty()) return std::string(address);
  const std::string name = mime_single_line(display_name);
  std::string out;
  if (!is_ascii(name)) {
    out = mime_encoded_word(name, " ");
  } else {
    // Quotes only when specials appear. Backslashes and quotes are escaped in any case, and they
    // are themselves specials, so they always end up inside quotes.
    const std::string_view quote = needs_quotes(name) ? "\"" : "";
    out += quote;
    for (const char c : name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += quote;
  }
  out += " <";
  out += address;
  out += '>';
  return out;
}

std::string mime_filename_param(std::string_view file_name) {
  const std::string name = mime_single_line(file_name);
  // The extended form is used for non-ASCII names or names with a backslash or quote; e.g. "ä b"
  // gives "filename*=utf-8''%C3%A4%20b".
  if (is_ascii(name) && name.find_first_of("\\\"") == std::string::npos) return "filename=\"" + name + "\"";
  std::string out = "filename*=utf-8''";
  for (const char c : name) {
    if (is_attr_char(c)) out += c;
    else append_escape(out, '%', static_cast<unsigned char>(c));
  }
  return out;
}

// CRLF, a lone CR and a lone LF each become one CRLF; e.g. "a\nb\r\nc" gives "a\r\nb\r\nc".
std::string quoted_printable_encode(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = body.find_first_of("\r\n", start);
    append_quoted_printable_line(out, body.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += "\r\n";
    // Skips two bytes for CRLF and one for a lone CR or LF, so CRLF is not counted as two breaks.
    start = end + (body.substr(end).starts_with("\r\n") ? 2 : 1);
  }
  return out;
}

std::string base64_mime_body(std::string_view bytes) {
  const std::string encoded = base64_encode(bytes);
  std::string out;
  // Room for the CRLF added after every 76 characters, with a little slack.
  out.reserve(encoded.size() + encoded.size() / 38 + 2);
  for (std::size_t at = 0; at < encoded.size(); at += fold_width) {
    if (at != 0) out += "\r\n";
    out += std::string_view(encoded).substr(at, fold_width);
  }
  return out;
}

}  // namespace corvanta
