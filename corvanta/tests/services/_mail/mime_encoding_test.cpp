#include "services/_mail/mime_encoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "text/base64.hpp"
#include "time.hpp"

namespace corvanta {
namespace {

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string word(std::string_view bytes) { return "=?utf-8?b?" + base64_encode(bytes) + "?="; }

struct Case {
  const char* label;
  std::function<std::string()> actual;
  std::string expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.actual(), c.expected) << c.label;
}

TEST(MimeEncoding, HeaderTexts) {
  const std::string fifty_e_acute = repeat("é", 50);
  const std::string folded_77 = repeat("abcd ", 15) + "ef";
  check({
      {"line breaks become spaces", [] { return mime_single_line("a\r\nb"); }, "a  b"},
      {"empty encoded word", [] { return mime_encoded_word("", " "); }, "=?utf-8?b?" "?="},
      {"46 letters make two words", [] { return mime_encoded_word(repeat("a", 46), " "); },
       word(repeat("a", 45)) + " " + word("a")},
      {"a character is never split", [] { return mime_encoded_word(repeat("a", 44) + "€", "\r\n "); },
       word(repeat("a", 44)) + "\r\n " + word("€")},
      {"non-ASCII value", [] { return mime_header_value("Zoë"); }, "=?utf-8?b?Wm/Dqw==?="},
      {"fifty é", [&] { return mime_header_value(fifty_e_acute); },
       word(repeat("é", 22)) + "\r\n " + word(repeat("é", 22)) + "\r\n " + word(repeat("é", 6))},
      {"76 bytes stay", [] { return mime_header_value(repeat("abcd ", 15) + "e"); }, repeat("abcd ", 15) + "e"},
      {"77 bytes fold at the last space that fits", [&] { return mime_header_value(folded_77); },
       repeat("abcd ", 14) + "abcd\r\n ef"},
      {"no space, no fold", [] { return mime_header_value(repeat("x", 100)); }, repeat("x", 100)},
      {"leading space", [] { return mime_header_value(" " + repeat("x", 80)); }, " " + repeat("x", 80)},
      {"line break in a value", [] { return mime_header_value("a\r\nBcc: x@y.org"); }, "a  Bcc: x@y.org"},
  });
}

TEST(MimeEncoding, Mailboxes) {
  check({
      {"no name", [] { return mime_mailbox("", "a@b.org"); }, "a@b.org"},
      {"plain name", [] { return mime_mailbox("Backup Bot", "a@b.org"); }, "Backup Bot <a@b.org>"},
      {"comma", [] { return mime_mailbox("Doe, John", "a@b.org"); }, "\"Doe, John\" <a@b.org>"},
      {"full stops", [] { return mime_mailbox("J.R.", "a@b.org"); }, "\"J.R.\" <a@b.org>"},
      {"inner quote", [] { return mime_mailbox("Say \"hi\"", "a@b.org"); }, "\"Say \\\"hi\\\"\" <a@b.org>"},
      {"line feed", [] { return mime_mailbox("a\nb", "a@b.org"); }, "a b <a@b.org>"},
      {"non-ASCII", [] { return mime_mailbox("Zoë", "a@b.org"); }, "=?utf-8?b?Wm/Dqw==?= <a@b.org>"},
  });
}

TEST(MimeEncoding, FileNames) {
  check({
      {"plain", [] { return mime_filename_param("report.pdf"); }, "filename=\"report.pdf\""},
      {"non-ASCII", [] { return mime_filename_param("résumé 1.pdf"); }, "filename*=utf-8''r%C3%A9sum%C3%A9%201.pdf"},
      {"quote", [] { return mime_filename_param("a\"b.txt"); }, "filename*=utf-8''a%22b.txt"},
      {"backslash", [] { return mime_filename_param("a\\b"); }, "filename*=utf-8''a%5Cb"},
  });
}

TEST(MimeEncoding, Bodies) {
  check({
      {"escapes", [] { return quoted_printable_encode("a=b é"); }, "a=3Db =C3=A9"},
      {"space at the end", [] { return quoted_printable_encode("a \nb\t"); }, "a=20\r\nb=09"},
      {"76 letters whole", [] { return quoted_printable_encode(repeat("x", 76)); }, repeat("x", 76)},
      {"77 letters", [] { return quoted_printable_encode(repeat("x", 77)); }, repeat("x", 75) + "=\r\nxx"},
      {"escape after 73", [] { return quoted_printable_encode(repeat("x", 73) + "=y"); },
       repeat("x", 73) + "=\r\n=3Dy"},
      {"escape after 72", [] { return quoted_printable_encode(repeat("x", 72) + "=y"); }, repeat("x", 72) + "=3Dy"},
      {"line breaks", [] { return quoted_printable_encode("a\nb\rc\r\nd\n\ne\n"); }, "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"},
      {"empty", [] { return quoted_printable_encode(""); }, ""},
      {"57 bytes", [] { return base64_mime_body(repeat("z", 57)); }, base64_encode(repeat("z", 57))},
      {"58 bytes", [] { return base64_mime_body(repeat("z", 58)); },
       base64_encode(repeat("z", 57)) + "\r\n" + base64_encode(repeat("z", 58)).substr(76)},
  });
}

TEST(MimeEncoding, DatesInUtc) {
  check({
      {"epoch", [] { return rfc5322_date_text(0); }, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {"leap day", [] { return rfc5322_date_text(951'782'400); }, "Tue, 29 Feb 2000 00:00:00 +0000"},
      {"2023", [] { return rfc5322_date_text(1'700'000'000); }, "Tue, 14 Nov 2023 22:13:20 +0000"},
  });
}

TEST(Base64, DecodesWhatItEncodes) {
  for (const std::string& text : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff", 2)}) {
    EXPECT_EQ(base64_decode(base64_encode(text)), text);
  }
  for (const char* bad : {"abc", "a=bc", "ab!d", "===="}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace corvanta
