/*
 * Splits dotenv text into lines and reads each into a name and a value, stopping at the first line
 * that cannot be read. `dotenv_value_text` goes the other way, quoting a value so that
 * `read_value` returns it unchanged. Value reading takes one of three branches, chosen by the
 * first non-blank character after "=": single quotes taken literally, double quotes with backslash
 * escapes, or a bare value cut at a comment and trimmed. `to_text` turns an error into its catalog
 * message, with the line number as an argument.
 */
#include "base/dotenv.hpp"

#include <algorithm>
#include <expected>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trim_blanks_end(std::string_view text) {
  while (!text.empty() && is_blank_char(text.back())) text.remove_suffix(1);
  return text;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// After a closing quote only blanks and a comment may follow.
std::expected<void, DotenvProblem> check_after_quote(std::string_view rest) {
  rest = skip_blanks(rest);
  if (!rest.empty() && rest.front() != '#') return std::unexpected(DotenvProblem::AfterQuote);
  return {};
}

// Reads the text after "=": `'a b'` gives `a b`, `"a\nb"` gives a, a line break and b, and `x #
// note` gives `x`. Anything after a closing quote other than blanks or a comment makes the line
// fail with `AfterQuote`.
std::expected<std::string, DotenvProblem> read_value(std::string_view text) {
  text = skip_blanks(text);
  if (text.starts_with('\'')) {
    const std::size_t close = text.find('\'', 1);
    if (close == std::string_view::npos) return std::unexpected(DotenvProblem::UnclosedQuote);
    if (auto after = check_after_quote(text.substr(close + 1)); !after) return std::unexpected(after.error());
    return std::string(text.substr(1, close - 1));
  }
  if (text.starts_with('"')) {
    std::string value;
    for (std::size_t at = 1; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '"') {
        if (auto after = check_after_quote(text.substr(at + 1)); !after) return std::unexpected(after.error());
        return value;
      }
      // Ordinary characters are copied as they are, and so is a backslash that is the last
      // character of the line.
      if (c != '\\' || at + 1 == text.size()) {
        value += c;
        continue;
      }
      const char escaped = text[++at];
      switch (escaped) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': case '\\': case '$': case '\'': value += escaped; break;
        // An unknown escape such as `\q` keeps both characters, so `"\q"` reads as `\q`.
        default: value += '\\'; value += escaped; break;
      }
    }
    // The line ended before a closing quote; a value never spans lines, since each call gets one
    // line.
    return std::unexpected(DotenvProblem::UnclosedQuote);
  }
  // A "#" starts a comment only after a blank, so `a#b` keeps its "#".
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '#' && (at == 0 || is_blank_char(text[at - 1]))) {
      text = text.substr(0, at);
      break;
    }
  }
  return std::string(trim_blanks_end(text));
}

// One line: nothing for a blank line or a comment, else its entry.
std::expected<std::optional<DotenvEntry>, DotenvProblem> read_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::unexpected(DotenvProblem::NotUtf8);
  line = skip_blanks(line);
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  // Only "export" followed by a blank is a prefix, so `exportFOO=1` is read as the name
  // `exportFOO`.
  if (line.starts_with("export") && line.size() > 6 && is_blank_char(line[6])) line = skip_blanks(line.substr(6));
  std::size_t name_end = 0;
  while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
  const std::string_view name = line.substr(0, name_end);
  std::string_view rest = skip_blanks(line.substr(name_end));
  // Picks the error when "=" does not follow the name. `FOO` (nothing after it) and a line with no
  // name are `NoEquals`; `A-B=1` reads the name `A`, finds `-B=1` and is `BadName`.
  if (!rest.starts_with('=')) {
    return std::unexpected(name.empty() || rest.empty() ? DotenvProblem::NoEquals : DotenvProblem::BadName);
  }
  // A line such as `=value` has its "=" but no name.
  if (name.empty()) return std::unexpected(DotenvProblem::BadName);
  auto value = read_value(rest.substr(1));
  if (!value) return std::unexpected(value.error());
  return DotenvEntry{std::string(name), std::move(*value)};
}

}  // namespace

DotenvContent read_dotenv(std::string_view text) {
  // Skips a UTF-8 byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  DotenvContent content;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end is still read; a trailing "\n" adds no empty line, because
    // the loop stops when nothing is left.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Drops the "\r" of CRLF line ends so that it does not end up in values.
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto entry = read_line(line);
    if (!entry) {
      content.error = DotenvError{number, entry.error()};
      // Entries read so far are kept; later lines are not looked at.
      break;
    }
    if (*entry) content.entries.push_back(std::move(**entry));
  }
  return content;
}

std::string dotenv_value_text(std::string_view value) {
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:@%+,=").find(c) != std::string_view::npos;
  };
  // An empty value also passes `all_of` and is written as nothing after "=", which reads back as
  // empty.
  if (std::ranges::all_of(value, plain)) return std::string(value);
  // Single quotes take everything literally, so they can hold any value that has no single quote
  // and no line break.
  if (value.find_first_of("'\n\r") == std::string_view::npos) return "'" + std::string(value) + "'";
  std::string text = "\"";
  for (const char c : value) {
    switch (c) {
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      // These are escaped so that the double-quoted reader maps them back; tabs and single quotes
      // stay literal, and that reader reads them unchanged.
      case '"': case '\\': case '$': text += '\\'; text += c; break;
      default: text += c; break;
    }
  }
  return text + "\"";
}

std::string to_text(const DotenvError& error) {
  // `key` starts with a default so that it is set even for a value outside the enumerators.
  const char* key = "settings-dotenv-no-equals";
  switch (error.problem) {
    case DotenvProblem::NotUtf8: key = "settings-dotenv-not-utf8"; break;
    case DotenvProblem::NoEquals: key = "settings-dotenv-no-equals"; break;
    case DotenvProblem::BadName: key = "settings-dotenv-bad-name"; break;
    case DotenvProblem::UnclosedQuote: key = "settings-dotenv-unclosed-quote"; break;
    case DotenvProblem::AfterQuote: key = "settings-dotenv-after-quote"; break;
  }
  return message_text_with_args(key, {{"line", error.line}});
}

}  // namespace quarrytide
