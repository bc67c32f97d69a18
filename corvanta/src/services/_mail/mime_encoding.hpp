// The text encodings of a mail: header values as RFC 2047 encoded words or folded ASCII,
// mailboxes with their display names, RFC 5987 file names, quoted-printable text bodies and
// base64 attachment bodies. Every message goes out as 7-bit text with CRLF line breaks. Pure
// functions that never fail; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// Each carriage return and each line feed becomes one space.
[[nodiscard]] std::string mime_single_line(std::string_view text);
// One or more "=?utf-8?b?...?=" words of at most 45 text bytes each, joined by `separator`;
// characters are never split between words. An empty text gives one empty word.
[[nodiscard]] std::string mime_encoded_word(std::string_view text, std::string_view separator);
// An unstructured header value (Subject, custom headers) on one line, folded at spaces to keep
// within 76 bytes, or as encoded words on folded lines when it holds non-ASCII text.
[[nodiscard]] std::string mime_header_value(std::string_view text);
// "Name <address>", the name quoted or encoded as needed; the address alone without a name.
// The address is written as given.
[[nodiscard]] std::string mime_mailbox(std::string_view display_name, std::string_view address);
// The filename parameter of a Content-Disposition header: quoted, or in the extended form.
[[nodiscard]] std::string mime_filename_param(std::string_view file_name);
// A text body in quoted-printable with CRLF line breaks and lines of at most 76 characters.
[[nodiscard]] std::string quoted_printable_encode(std::string_view body);
// Bytes in base64 cut into lines of 76 characters joined by CRLF.
[[nodiscard]] std::string base64_mime_body(std::string_view bytes);

}  // namespace corvanta
