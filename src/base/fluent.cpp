/*
 * Parses Fluent catalog text into messages and terms and formats messages from them.
 * `FluentResource::parse` turns "\r\n" into "\n" and runs the recursive-descent `Parser`, which
 * skips and counts the entries it cannot read. `FluentBundle::add_resource` indexes the shared
 * entry list by id, keeping the first entry for each id. `format_message` hands a message's value
 * to a `Resolver`, which writes text elements as they are and resolves placeables: variables,
 * message and term references, and selects. Whatever cannot be resolved shows in braces; plural
 * selection goes by the number's written form.
 */
#include "base/fluent.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "base/try.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {
namespace detail {

struct FluentExpression;

// One piece of a pattern: a text, or a placeable when `placeable` is set.
struct FluentPatternElement {
  std::string text;
  // Owning; null for a text element.
  std::unique_ptr<FluentExpression> placeable;
};

struct FluentPattern {
  std::vector<FluentPatternElement> elements;
};

struct FluentVariant {
  std::string key;  // an identifier, or a number literal as written
  // Set when the key was read as a number literal. Numeric keys are compared by value, other keys
  // by text or by plural category.
  bool numeric = false;
  FluentPattern value;
};

struct FluentNamedArgument {
  std::string name;
  std::string value;  // a string literal's text, or a number literal as written
  bool numeric = false;
};

struct FluentExpression {
  // `Placeable` wraps a nested `{ ... }`; `Select` keeps its selector in `inner` and its choices
  // in `variants`.
  enum class Kind { String, Number, Variable, Message, Term, Function, Placeable, Select };
  Kind kind = Kind::String;
  std::string name;       // the literal's text, or the id of what is referred to
  std::string attribute;  // of a message or term reference
  bool has_arguments = false;                    // a term reference with a call
  std::vector<FluentNamedArgument> arguments;    // a term call's named arguments
  std::unique_ptr<FluentExpression> inner;       // a nested placeable's expression, or a selector
  std::vector<FluentVariant> variants;
  // Index into `variants` of the variant marked "*", which is used when no key matches.
  std::size_t default_variant = 0;
};

struct FluentAttribute {
  std::string id;
  FluentPattern value;
};

struct FluentEntry {
  std::string id;
  std::optional<FluentPattern> value;
  std::vector<FluentAttribute> attributes;
};

struct FluentEntries {
  std::vector<FluentEntry> messages;
  std::vector<FluentEntry> terms;
  // The number of entries the parser could not read and passed over.
  std::size_t skipped = 0;
};

}  // namespace detail

namespace {

using detail::FluentAttribute;
using detail::FluentEntries;
using detail::FluentEntry;
using detail::FluentExpression;
using detail::FluentNamedArgument;
using detail::FluentPattern;
using detail::FluentPatternElement;
using detail::FluentVariant;
using Kind = FluentExpression::Kind;

// Returned by `Parser::at` past the end. Bytes come back as 0-255, so this value never equals a
// byte.
constexpr int end_of_text = -1;

struct SyntaxError {
  std::size_t offset;
};

template <typename T>
using Parsed = std::expected<T, SyntaxError>;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_identifier_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_char(int c) { return is_identifier_start(c) || is_digit(c) || c == '_' || c == '-'; }
// The value of a hexadecimal digit, or -1.
int hex_digit_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Function names are upper case, so a lower-case identifier followed by "(" is a syntax error
// rather than a message reference.
bool is_function_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
  });
}

// A recursive-descent reader of the Fluent syntax. Line ends are "\n" only (the caller turns
// "\r\n" into "\n"). Its error recovery and the indentation rules of multi-line patterns follow
// the reference parser, so that a catalog reads the same here as in the Fluent tools.
class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source) {}

  // Each round skips blank lines and reads one entry. A failed entry is skipped from where it
  // started and counted, so one bad entry does not lose the rest of the catalog.
  FluentEntries parse_resource() {
    FluentEntries entries;
    for (;;) {
      pos_ = blank_block_end(pos_).first;
      if (current() == end_of_text) return entries;
      std::size_t start = pos_;
      if (!parse_entry(entries)) {
        skip_to_next_entry_start(start);
        ++entries.skipped;
      }
    }
  }

 private:
  struct RawElement {
    // `Indent` holds the line breaks and leading spaces before a continuation line. It is kept
    // apart from the text so that `dedent` can cut the common indentation from it.
    enum class Type { Text, Indent, Placeable } type;
    std::string text;
    std::unique_ptr<FluentExpression> placeable;
  };

  int at(std::size_t offset) const {
    return offset < source_.size() ? static_cast<unsigned char>(source_[offset]) : end_of_text;
  }
  int current() const { return at(pos_); }
  std::unexpected<SyntaxError> fail() const { return std::unexpected(SyntaxError{pos_}); }

  std::size_t blank_inline_end(std::size_t offset) const {
    while (at(offset) == ' ') ++offset;
    return offset;
  }
  std::size_t blank_end(std::size_t offset) const {
    while (at(offset) == ' ' || at(offset) == '\n') ++offset;
    return offset;
  }
  void skip_blank_inline() { pos_ = blank_inline_end(pos_); }
  void skip_blank() { pos_ = blank_end(pos_); }

  // Passes the lines that hold only spaces, from a line end or a line start: the start of the
  // first other line and the number of line ends passed.
  std::pair<std::size_t, std::size_t> blank_block_end(std::size_t offset) const {
    // From offset 0 of "\n  \nfoo" it passes both line ends and returns {4, 2}. That is the start
    // of the "foo" line, not its first non-space, so callers can still measure the line's
    // indentation. At the end of text it returns the end itself.
    std::size_t line_ends = 0;
    for (;;) {
      std::size_t end = blank_inline_end(offset);
      if (at(end) == '\n') {
        offset = end + 1;
        ++line_ends;
      } else {
        return {at(end) == end_of_text ? end : offset, line_ends};
      }
    }
  }

  // Whether the line at `line_start` continues a pattern: an indented line that does not start
  // a variant, an attribute or a closing brace, or a line starting with a placeable.
  bool is_value_continuation(std::size_t line_start) const {
    // A "{" continues the pattern at any indentation, even none; any other line must be indented.
    std::size_t end = blank_inline_end(line_start);
    int c = at(end);
    if (c == '{') return true;
    if (end == line_start) return false;
    return c != end_of_text && c != '\n' && c != '}' && c != '.' && c != '[' && c != '*';
  }

  Parsed<void> expect(char c) {
    if (current() != c) return fail();
    ++pos_;
    return {};
  }

  Parsed<void> expect_line_end() {
    if (current() == '\n') {
      ++pos_;
      return {};
    }
    // The end of text counts as a line end, so the last entry needs no final "\n".
    if (current() == end_of_text) return {};
    return fail();
  }

  void skip_to_next_entry_start(std::size_t entry_start) {
    std::size_t last_line_end = source_.rfind('\n', pos_);
    // When the failure lies past the entry's first line, the search restarts at the line end
    // before the failure, so the failing line may itself start the next entry. In "a = {\nb = 1"
    // the placeable reads `b` and fails at "="; the search resumes on the "b" line, which is then
    // read as the message `b = 1`.
    if (last_line_end != std::string_view::npos && entry_start < last_line_end) pos_ = last_line_end;
    while (pos_ < source_.size()) {
      if (source_[pos_++] != '\n') continue;
      int c = current();
      // An entry starts only at a line beginning with a letter, "-" or "#"; indented lines are
      // passed over.
      if (is_identifier_start(c) || c == '-' || c == '#') return;
    }
  }

  Parsed<void> parse_entry(FluentEntries& entries) {
    int c = current();
    // Comments are read and dropped; only messages and terms are kept.
    if (c == '#') {
      QT_TRY_VOID(parse_comment());
      return expect_line_end();
    }
    if (c == '-') {
      ++pos_;
      auto term = QT_TRY(parse_entry_body(true));
      QT_TRY_VOID(expect_line_end());
      entries.terms.push_back(std::move(term));
      return {};
    }
    if (is_identifier_start(c)) {
      auto message = QT_TRY(parse_entry_body(false));
      QT_TRY_VOID(expect_line_end());
      entries.messages.push_back(std::move(message));
      return {};
    }
    return fail();
  }

  Parsed<void> parse_comment() {
    // Up to three "#" set the comment level. After them the line must end or go on with a space,
    // so "#note" fails.
    for (int level = 0; current() == '#' && level < 3; ++level) ++pos_;
    if (current() == '\n' || current() == end_of_text) return {};
    QT_TRY_VOID(expect(' '));
    while (current() != '\n' && current() != end_of_text) ++pos_;
    return {};
  }

  Parsed<std::string> parse_identifier() {
    if (!is_identifier_start(current())) return fail();
    std::size_t start = pos_++;
    while (is_identifier_char(current())) ++pos_;
    return std::string(source_.substr(start, pos_ - start));
  }

  // A message (or a term, after its "-"): the id, "=", a value and attributes. A term needs a
  // value; a message needs a value or an attribute.
  Parsed<FluentEntry> parse_entry_body(bool term) {
    FluentEntry entry;
    entry.id = QT_TRY(parse_identifier());
    skip_blank_inline();
    QT_TRY_VOID(expect('='));
    entry.value = QT_TRY(maybe_pattern());
    entry.attributes = QT_TRY(parse_attributes());
    // A term needs a value even when it has attributes; a message may have attributes alone.
    if (!entry.value && (term || entry.attributes.empty())) return fail();
    return entry;
  }

  Parsed<std::vector<FluentAttribute>> parse_attributes() {
    std::vector<FluentAttribute> attributes;
    for (;;) {
      // Attributes follow after any spaces and line breaks; the first thing other than "." ends
      // the list.
      std::size_t next = blank_end(pos_);
      if (at(next) != '.') return attributes;
      pos_ = next + 1;
      FluentAttribute attribute;
      attribute.id = QT_TRY(parse_identifier());
      skip_blank_inline();
      QT_TRY_VOID(expect('='));
      auto value = QT_TRY(maybe_pattern());
      // An attribute without a value is an error.
      if (!value) return fail();
      attribute.value = std::move(*value);
      attributes.push_back(std::move(attribute));
    }
  }

  // A pattern that starts on this line or on an indented line below; nothing when neither holds
  // one.
  Parsed<std::optional<FluentPattern>> maybe_pattern() {
    // Text after "=" on the same line starts an inline pattern. Otherwise the value may start on a
    // later line, past blank lines, when that line is a continuation (indented, or starting with
    // "{").
    std::size_t start = blank_inline_end(pos_);
    if (at(start) != '\n' && at(start) != end_of_text) {
      pos_ = start;
      return QT_TRY(parse_pattern(false));
    }
    std::size_t line = blank_block_end(start).first;
    if (is_value_continuation(line)) {
      pos_ = line;
      return QT_TRY(parse_pattern(true));
    }
    // No value at all; a message may still be valid if attributes follow.
    return std::optional<FluentPattern>();
  }

  Parsed<FluentPattern> parse_pattern(bool block_start) {
    using Type = RawElement::Type;
    std::vector<RawElement> elements;
    // Only lines that start a block count toward the common indent; an inline first line does not.
    // With no such line no `Indent` element exists, so nothing is cut.
    std::size_t common_indent = std::numeric_limits<std::size_t>::max();
    if (block_start) {
      std::size_t end = blank_inline_end(pos_);
      common_indent = end - pos_;
      elements.push_back({Type::Indent, std::string(common_indent, ' '), nullptr});
      pos_ = end;
    }
    for (;;) {
      int c = current();
      if (c == '\n') {
        // For "key =\n    a\n      b" this gives Indent("    "), Text("a"), Indent("\n      "),
        // Text("b") with a common indent of 4, which `dedent` turns into "a\n  b".
        auto [line, line_ends] = blank_block_end(pos_);
        if (!is_value_continuation(line)) break;
        std::size_t end = blank_inline_end(line);
        common_indent = std::min(common_indent, end - line);
        // Blank lines passed over stay in the pattern as line breaks.
        elements.push_back({Type::Indent, std::string(line_ends, '\n') + std::string(end - line, ' '), nullptr});
        pos_ = end;
      } else if (c == end_of_text) {
        break;
      } else if (c == '{') {
        auto placeable = QT_TRY(parse_placeable());
        elements.push_back({Type::Placeable, {}, std::move(placeable)});
      } else if (c == '}') {
        // Braces never appear as plain text: "{" starts a placeable, and "}" here is an error.
        return fail();
      } else {
        std::size_t start = pos_;
        while (current() != '{' && current() != '}' && current() != '\n' && current() != end_of_text) ++pos_;
        elements.push_back({Type::Text, std::string(source_.substr(start, pos_ - start)), nullptr});
      }
    }
    return dedent(std::move(elements), common_indent);
  }

  // Removes the common indentation of the pattern's lines, joins adjacent texts and trims the
  // white space at the pattern's end.
  static FluentPattern dedent(std::vector<RawElement> elements, std::size_t common_indent) {
    FluentPattern pattern;
    for (auto& element : elements) {
      if (element.type == RawElement::Type::Placeable) {
        pattern.elements.push_back({{}, std::move(element.placeable)});
        continue;
      }
      if (element.type == RawElement::Type::Indent) {
        // Indent text is line breaks followed by at least `common_indent` spaces, so cutting from
        // the end removes exactly the shared spaces. The first block line's indent becomes empty
        // and is dropped.
        element.text.resize(element.text.size() - common_indent);
        if (element.text.empty()) continue;
      }
      // Adjacent texts, indents included, merge into one element.
      if (!pattern.elements.empty() && !pattern.elements.back().placeable) {
        pattern.elements.back().text += element.text;
      } else {
        pattern.elements.push_back({std::move(element.text), nullptr});
      }
    }
    if (!pattern.elements.empty() && !pattern.elements.back().placeable) {
      auto& text = pattern.elements.back().text;
      // Trailing spaces and line breaks are trimmed only from a final text element; text before a
      // closing placeable keeps them.
      text.erase(text.find_last_not_of(" \n\r") + 1);
      if (text.empty()) pattern.elements.pop_back();
    }
    return pattern;
  }

  Parsed<std::unique_ptr<FluentExpression>> parse_placeable() {
    QT_TRY_VOID(expect('{'));
    // Line breaks are allowed inside braces.
    skip_blank();
    auto expression = QT_TRY(parse_expression());
    QT_TRY_VOID(expect('}'));
    return expression;
  }

  Parsed<std::unique_ptr<FluentExpression>> parse_expression() {
    auto selector = QT_TRY(parse_inline_expression());
    skip_blank();
    if (current() == '-' && at(pos_ + 1) == '>') {
      // A message's value or attribute, a term's value and a nested placeable cannot select.
      if (selector->kind == Kind::Message || selector->kind == Kind::Placeable ||
          (selector->kind == Kind::Term && selector->attribute.empty())) {
        return fail();
      }
      // After "->" the rest of the line must be empty; the variants start on the following lines.
      pos_ += 2;
      skip_blank_inline();
      QT_TRY_VOID(expect_line_end());
      auto select = std::make_unique<FluentExpression>();
      select->kind = Kind::Select;
      select->inner = std::move(selector);
      QT_TRY_VOID(parse_variants(*select));
      return select;
    }
    // A term's attributes are private to it: they may select, never show.
    if (selector->kind == Kind::Term && !selector->attribute.empty()) return fail();
    return selector;
  }

  Parsed<void> parse_variants(FluentExpression& select) {
    bool has_default = false;
    skip_blank();
    for (;;) {
      // A "*" right before "[" marks the default variant. The list ends at the first line that
      // starts with neither "[" nor "*[".
      std::size_t key_start = current() == '*' ? pos_ + 1 : pos_;
      if (at(key_start) != '[') break;
      if (current() == '*') {
        // A second default is an error, as is a select with none (checked after the loop).
        if (has_default) return fail();
        has_default = true;
        select.default_variant = select.variants.size();
      }
      pos_ = key_start + 1;
      skip_blank();
      FluentVariant variant;
      // Keys starting with a digit or "-" are number literals; all others are identifiers.
      if (is_digit(current()) || current() == '-') {
        variant.key = QT_TRY(parse_number_literal());
        variant.numeric = true;
      } else {
        variant.key = QT_TRY(parse_identifier());
      }
      skip_blank();
      QT_TRY_VOID(expect(']'));
      auto value = QT_TRY(maybe_pattern());
      if (!value) return fail();
      variant.value = std::move(*value);
      select.variants.push_back(std::move(variant));
      // Each variant's value must end its line.
      QT_TRY_VOID(expect_line_end());
      skip_blank();
    }
    if (!has_default) return fail();
    return {};
  }

  Parsed<std::unique_ptr<FluentExpression>> parse_inline_expression() {
    auto expression = std::make_unique<FluentExpression>();
    int c = current();
    if (c == '{') {
      expression->kind = Kind::Placeable;
      expression->inner = QT_TRY(parse_placeable());
    } else if (is_digit(c) || (c == '-' && is_digit(at(pos_ + 1)))) {
      expression->kind = Kind::Number;
      expression->name = QT_TRY(parse_number_literal());
    } else if (c == '"') {
      expression->kind = Kind::String;
      expression->name = QT_TRY(parse_string_literal());
    } else if (c == '$') {
      ++pos_;
      expression->kind = Kind::Variable;
      expression->name = QT_TRY(parse_identifier());
    } else if (c == '-') {
      ++pos_;
      expression->kind = Kind::Term;
      expression->name = QT_TRY(parse_identifier());
      if (current() == '.') {
        ++pos_;
        expression->attribute = QT_TRY(parse_identifier());
      }
      // A call may follow after spaces or line breaks; its named arguments become the term's
      // variables.
      std::size_t call = blank_end(pos_);
      if (at(call) == '(') {
        pos_ = call;
        expression->has_arguments = true;
        expression->arguments = QT_TRY(parse_call_arguments());
      }
    } else if (is_identifier_start(c)) {
      expression->name = QT_TRY(parse_identifier());
      std::size_t call = blank_end(pos_);
      if (at(call) == '(') {
        if (!is_function_name(expression->name)) return fail();
        pos_ = call;
        expression->kind = Kind::Function;
        // Function arguments are checked but not kept. A function is never evaluated and formats
        // as "{NAME()}".
        QT_TRY_VOID(parse_call_arguments());
      } else {
        // Any other identifier is a message reference, optionally with ".attribute".
        expression->kind = Kind::Message;
        if (current() == '.') {
          ++pos_;
          expression->attribute = QT_TRY(parse_identifier());
        }
      }
    } else {
      return fail();
    }
    return expression;
  }

  // The arguments of a call; only the named ones are kept, since only terms use them.
  Parsed<std::vector<FluentNamedArgument>> parse_call_arguments() {
    QT_TRY_VOID(expect('('));
    skip_blank();
    std::vector<FluentNamedArgument> named;
    while (current() != ')') {
      auto argument = QT_TRY(parse_inline_expression());
      skip_blank();
      if (current() == ':') {
        // A named argument's name must be a bare identifier, and its value a string or number
        // literal, not a variable or a reference.
        if (argument->kind != Kind::Message || !argument->attribute.empty()) return fail();
        ++pos_;
        skip_blank();
        FluentNamedArgument value{argument->name, {}, false};
        if (current() == '"') {
          value.value = QT_TRY(parse_string_literal());
        } else if (is_digit(current()) || current() == '-') {
          value.value = QT_TRY(parse_number_literal());
          value.numeric = true;
        } else {
          return fail();
        }
        // Each name may appear only once.
        bool repeated = std::any_of(named.begin(), named.end(),
                                    [&](const FluentNamedArgument& a) { return a.name == value.name; });
        if (repeated) return fail();
        named.push_back(std::move(value));
      } else if (!named.empty()) {
        return fail();  // positional arguments come first
      }
      skip_blank();
      // A "," may follow the last argument, since a ")" after it ends the loop.
      if (current() != ',') break;
      ++pos_;
      skip_blank();
    }
    QT_TRY_VOID(expect(')'));
    return named;
  }

  Parsed<std::string> parse_number_literal() {
    std::size_t start = pos_;
    if (current() == '-') ++pos_;
    if (!is_digit(current())) return fail();
    while (is_digit(current())) ++pos_;
    if (current() == '.') {
      ++pos_;
      // At least one digit is needed before the "." and after it, so "1." and a lone "-" are
      // refused.
      if (!is_digit(current())) return fail();
      while (is_digit(current())) ++pos_;
    }
    return std::string(source_.substr(start, pos_ - start));
  }

  Parsed<std::string> parse_string_literal() {
    QT_TRY_VOID(expect('"'));
    std::string value;
    for (;;) {
      int c = current();
      if (c == '"') {
        ++pos_;
        return value;
      }
      if (c == '\n' || c == end_of_text) return fail();
      if (c != '\\') {
        value += static_cast<char>(c);
        ++pos_;
        continue;
      }
      int escaped = at(pos_ + 1);
      if (escaped == '\\' || escaped == '"') {
        value += static_cast<char>(escaped);
        pos_ += 2;
      } else if (escaped == 'u' || escaped == 'U') {
        std::size_t digits = escaped == 'u' ? 4 : 6;
        pos_ += 2;
        std::uint32_t code_point = 0;
        for (std::size_t i = 0; i < digits; ++i, ++pos_) {
          int digit = hex_digit_value(current());
          if (digit < 0) return fail();
          code_point = code_point * 16 + static_cast<std::uint32_t>(digit);
        }
        append_utf8(value, code_point);
      } else {
        return fail();
      }
    }
  }

  std::string_view source_;
  std::size_t pos_ = 0;
};

// A number as the formatter sees it: its value, and its text, from which the plural operands
// are read (so "1.0" has a visible fraction digit and "1" has none).
struct Number {
  double value;
  std::string text;
};

// `to_chars` in fixed format without a precision gives the shortest text that reads back as
// `value`, so 1.0 gives "1" and 0.1 gives "0.1". `fmt` is the fallback when the buffer is too
// small.
std::string shortest_fixed(double value) {
  char buffer[512];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

// A literal keeps its written number of fraction digits: "1.50" gives 1.5 shown as "1.50", and
// "007" gives 7 shown as "7".
Number number_from_literal(const std::string& literal) {
  double value = std::strtod(literal.c_str(), nullptr);
  auto point = literal.find('.');
  if (point == std::string::npos) return {value, shortest_fixed(value)};
  return {value, fmt::format("{:.{}f}", value, literal.size() - point - 1)};
}

// An integer argument shows in full. A double shows in its shortest form, so 1.0 shows as "1" and
// takes the "one" category.
Number number_from_value(const MessageValue& value) {
  if (auto* integer = std::get_if<std::int64_t>(&value.value())) {
    return {static_cast<double>(*integer), std::to_string(*integer)};
  }
  double number = std::get<double>(value.value());
  return {number, shortest_fixed(number)};
}

// The CLDR cardinal category of English and Italian (other languages have no catalog and are
// given the same rule): "one" when the integer digits are 1 and no fraction digit is shown.
std::string_view plural_category(const LanguageIdentifier& /*language*/, const Number& number) {
  std::string_view text = number.text;
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  // The sign is ignored, so "-1" is also "one"; "1.0" shows a fraction digit and is "other".
  return text == "1" ? "one" : "other";
}

}  // namespace

// Formats one message. Variables come from the caller's arguments, or inside a term from the
// term's call alone; references that cannot be resolved, including cyclic ones, show themselves
// in braces.
class FluentBundle::Resolver {
 public:
  Resolver(const FluentBundle& bundle, std::span<const MessageArg> args) : bundle_(bundle), args_(args) {}

  // The top-level pattern enters the active list first, so a reference from the message back to
  // itself fails and shows in braces.
  std::string format(const FluentPattern& pattern, std::string id) {
    return resolve_pattern(pattern, std::move(id)).text;
  }

 private:
  struct Value {
    enum class Type { Text, Number, Failed } type;
    std::string text;  // the text, or the failed reference without its braces
    // Read only when `type` is `Number`.
    Number number{};
  };

  static Value text(std::string value) { return {Value::Type::Text, std::move(value)}; }
  static Value failed(std::string reference) { return {Value::Type::Failed, std::move(reference)}; }
  static Value number(Number value) { return {Value::Type::Number, {}, std::move(value)}; }

  void write_pattern(const FluentPattern& pattern, std::string& out) {
    for (const auto& element : pattern.elements) {
      if (!element.placeable) {
        out += element.text;
        continue;
      }
      Value value = resolve(*element.placeable);
      switch (value.type) {
        case Value::Type::Text: out += value.text; break;
        case Value::Type::Number: out += value.number.text; break;
        // A failed reference shows as its own text in braces, for instance "{$count}" for a
        // missing variable.
        case Value::Type::Failed: out += "{" + value.text + "}"; break;
      }
    }
  }

  Value resolve_pattern(const FluentPattern& pattern, std::string reference) {
    // Guards against cycles: a pattern already being written is not entered again, so `a = { a }`
    // formats as "{a}". The guard goes by pattern address and is popped afterwards, so two
    // references to one message side by side both resolve.
    if (std::find(active_.begin(), active_.end(), &pattern) != active_.end()) return failed(std::move(reference));
    active_.push_back(&pattern);
    std::string out;
    write_pattern(pattern, out);
    active_.pop_back();
    return text(std::move(out));
  }

  Value resolve(const FluentExpression& expression) {
    switch (expression.kind) {
      case Kind::String: return text(expression.name);
      case Kind::Number: return number(number_from_literal(expression.name));
      case Kind::Variable: return resolve_variable(expression.name);
      case Kind::Message: return resolve_message(expression);
      case Kind::Term: return resolve_term(expression);
      // Functions are not run; the call shows as "{NAME()}".
      case Kind::Function: return failed(expression.name + "()");
      case Kind::Placeable: return resolve(*expression.inner);
      case Kind::Select: return resolve_select(expression);
    }
    return failed("???");
  }

  Value resolve_variable(const std::string& name) {
    // Inside a term only the arguments of the term's own call are visible, and this holds for
    // messages referenced from within the term too. The caller's arguments are hidden, so every
    // `$var` in `{ -brand }` without a call fails.
    if (term_arguments_) {
      for (const auto& argument : *term_arguments_) {
        if (argument.name != name) continue;
        return argument.numeric ? number(number_from_literal(argument.value)) : text(argument.value);
      }
    } else {
      for (const auto& argument : args_) {
        if (argument.name != name) continue;
        // A string argument is text; any other argument becomes a number, used both for display
        // and for plural selection.
        if (auto* value = std::get_if<std::string>(&argument.value.value())) return text(*value);
        return number(number_from_value(argument.value));
      }
    }
    return failed("$" + name);
  }

  static const FluentPattern* find_pattern(const FluentEntry& entry, const std::string& attribute) {
    // Without an attribute the value is asked for, which a message with attributes only lacks.
    if (attribute.empty()) return entry.value ? &*entry.value : nullptr;
    for (const auto& candidate : entry.attributes) {
      if (candidate.id == attribute) return &candidate.value;
    }
    return nullptr;
  }

  static std::string reference_text(std::string prefix, const FluentExpression& expression) {
    prefix += expression.name;
    if (!expression.attribute.empty()) prefix += "." + expression.attribute;
    return prefix;
  }

  Value resolve_message(const FluentExpression& expression) {
    std::string reference = reference_text("", expression);
    auto found = bundle_.messages_.find(expression.name);
    if (found == bundle_.messages_.end()) return failed(std::move(reference));
    const FluentPattern* pattern = find_pattern(*found->second, expression.attribute);
    if (!pattern) return failed(std::move(reference));
    return resolve_pattern(*pattern, std::move(reference));
  }

  Value resolve_term(const FluentExpression& expression) {
    std::string reference = reference_text("-", expression);
    auto found = bundle_.terms_.find(expression.name);
    if (found == bundle_.terms_.end()) return failed(std::move(reference));
    const FluentPattern* pattern = find_pattern(*found->second, expression.attribute);
    if (!pattern) return failed(std::move(reference));
    static const std::vector<FluentNamedArgument> no_arguments;
    // The argument list is swapped in for the term and restored afterwards, so a nested term sees
    // only its own call and the outer term gets its arguments back.
    auto* outer = std::exchange(term_arguments_, expression.has_arguments ? &expression.arguments : &no_arguments);
    Value value = resolve_pattern(*pattern, std::move(reference));
    term_arguments_ = outer;
    return value;
  }

  Value resolve_select(const FluentExpression& select) {
    Value selector = resolve(*select.inner);
    // The default holds unless some variant matches; the first match in written order wins.
    const FluentVariant* chosen = &select.variants[select.default_variant];
    for (const auto& variant : select.variants) {
      if (matches(selector, variant)) {
        chosen = &variant;
        break;
      }
    }
    std::string out;
    // The chosen variant is written straight into the select's text. A failed selector matches
    // nothing, so the default is used.
    write_pattern(chosen->value, out);
    return text(std::move(out));
  }

  bool matches(const Value& selector, const FluentVariant& variant) const {
    switch (selector.type) {
      case Value::Type::Text: return !variant.numeric && variant.key == selector.text;
      case Value::Type::Number:
        // A numeric key compares by value, so `[1.0]` matches 1. An identifier key compares with
        // the number's plural category, so `[one]` matches 1 but not the literal 1.0.
        if (variant.numeric) return number_from_literal(variant.key).value == selector.number.value;
        return variant.key == plural_category(bundle_.language(), selector.number);
      case Value::Type::Failed: return false;
    }
    return false;
  }

  const FluentBundle& bundle_;
  std::span<const MessageArg> args_;
  const std::vector<FluentNamedArgument>* term_arguments_ = nullptr;  // set while inside a term
  // Patterns being written, innermost last; pushed and popped by `resolve_pattern`.
  std::vector<const FluentPattern*> active_;
};

FluentResource FluentResource::parse(std::string_view text) {
  std::string source;
  source.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only "\r\n" pairs lose their "\r"; a lone "\r" stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    source += text[i];
  }
  FluentResource resource;
  // The entries are shared, so every bundle holding this resource points into this one parse.
  resource.entries_ = std::make_shared<const FluentEntries>(Parser(source).parse_resource());
  return resource;
}

std::vector<std::string> FluentResource::message_ids() const {
  std::vector<std::string> ids;
  // Includes messages that have only attributes.
  for (const auto& message : entries_->messages) ids.push_back(message.id);
  return ids;
}

std::size_t FluentResource::skipped_entries() const { return entries_->skipped; }

FluentBundle::FluentBundle(LanguageIdentifier language) : language_(std::move(language)) {}

void FluentBundle::add_resource(const FluentResource& resource) {
  // The shared pointer keeps the entries alive for as long as the bundle's maps point into them.
  resources_.push_back(resource.entries_);
  // `try_emplace` keeps an id already present, so the first resource to define a message or term
  // wins.
  for (const auto& message : resource.entries_->messages) messages_.try_emplace(message.id, &message);
  for (const auto& term : resource.entries_->terms) terms_.try_emplace(term.id, &term);
}

bool FluentBundle::has_message(std::string_view id) const {
  auto found = messages_.find(id);
  // A message with attributes only counts as absent.
  return found != messages_.end() && found->second->value.has_value();
}

std::optional<std::string> FluentBundle::format_message(std::string_view id, std::span<const MessageArg> args) const {
  auto found = messages_.find(id);
  // Unknown ids and messages with attributes only give none rather than a placeholder.
  if (found == messages_.end() || !found->second->value) return std::nullopt;
  return Resolver(*this, args).format(*found->second->value, std::string(id));
}

}  // namespace quarrytide
