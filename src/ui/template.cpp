/*
 * Compiles template text in one pass into a tree of pieces, then renders that tree against named
 * values. Parser walks the text with a single cursor. It turns `{{ … }}` tags into value or
 * message pieces and `{% … %}` tags into if and for blocks, recursing into each nested block until
 * its `else` or `end`. Renderer visits the pieces in order and appends to the caller's string. It
 * keeps a stack of loop rows so that dotted names resolve to the innermost matching `for` item.
 * The pieces are held through a shared pointer to const, so copies of a CompiledTemplate share one
 * tree.
 */
#include "ui/template.hpp"

#include <optional>

#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "base/try.hpp"
#include "ui/html_text.hpp"

namespace quarrytide {

TemplateValue::TemplateValue(std::vector<RenderValues> rows) : value(std::move(rows)) {}

// Names are searched linearly, and a repeated name is overwritten where it first appeared:
// set("a", "1").set("b", "2").set("a", "3") leaves a=3 ahead of b.
RenderValues& RenderValues::set(std::string_view name, TemplateValue value) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return *this;
    }
  }
  entries_.emplace_back(std::string(name), std::move(value));
  return *this;
}

// The pointer points into entries_, so it stays valid only until a later set adds a new name and
// the vector may reallocate.
const TemplateValue* RenderValues::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

// Each kind of reason maps to its own catalog key; the syntax offset is passed as a signed 64-bit
// argument.
std::string to_text(const TemplateError& error) {
  return std::visit(
      Overloaded{
          [](const TemplateError::Syntax& e) {
            return message_text_with_args("template-error-syntax",
                                          {{"template", e.template_name}, {"at", static_cast<std::int64_t>(e.at)}});
          },
          [](const TemplateError::MissingValue& e) {
            return message_text_with_args("template-error-missing", {{"template", e.template_name}, {"name", e.name}});
          },
          [](const TemplateError::WrongType& e) {
            return message_text_with_args("template-error-type", {{"template", e.template_name}, {"name", e.name}});
          },
      },
      error.reason);
}

namespace {

enum class ValueMode { Escaped, Url, Raw };

struct Literal {
  std::string text;
};
struct ValuePiece {
  std::string name;
  ValueMode mode = ValueMode::Escaped;
};
struct MessagePiece {
  std::string key;
};
// negated is set for `if not name`; else_pieces stays empty when the block has no `else`.
struct IfPiece {
  std::string name;
  bool negated = false;
  std::vector<CompiledTemplate::Piece> then_pieces;
  std::vector<CompiledTemplate::Piece> else_pieces;
};
struct ForPiece {
  std::string item;
  std::string list;
  std::vector<CompiledTemplate::Piece> body;
};

}  // namespace

struct CompiledTemplate::Piece {
  std::variant<Literal, ValuePiece, MessagePiece, IfPiece, ForPiece> value;
};

namespace {

// Only spaces are trimmed, so a tab or line feed inside a tag stays and then fails is_name;
// `{{\nname}}` is therefore a syntax error.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The dot is accepted so that `row.field` passes as one name; empty text is refused.
bool is_name(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

// The words of a block tag, split at blanks.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    // Runs of spaces give no empty words, so `if  not   x` reads as three words.
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

class Parser {
 public:
  // The parser only views the name and text, which must outlive it; every literal and name it
  // keeps is copied into std::string, so the compiled pieces never refer back to the text.
  Parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  // Reads pieces up to the end, or up to an `else` or `end` tag when `nested`, which it reports.
  std::expected<std::vector<CompiledTemplate::Piece>, TemplateError> block(bool nested, std::string* closing) {
    std::vector<CompiledTemplate::Piece> pieces;
    while (at_ < text_.size()) {
      const std::size_t open = next_tag();
      // The text before the next tag, or the whole rest when no tag is left, becomes one literal.
      if (open > at_) pieces.push_back({Literal{std::string(text_.substr(at_, open - at_))}});
      if (open == text_.size()) {
        at_ = open;
        break;
      }
      // next_tag stops only at a `{` followed by `{` or `%`, so open + 1 is always in range here.
      const bool is_value = text_[open + 1] == '{';
      // The closing pair is searched from after the opening pair, so `{{}}` gives an empty inside,
      // which value_piece then refuses.
      const std::size_t close = text_.find(is_value ? "}}" : "%}", open + 2);
      // An unclosed tag fails at the offset of its `{`.
      if (close == std::string_view::npos) return syntax(open);
      const std::string_view inside = trimmed(text_.substr(open + 2, close - open - 2));
      // The cursor moves past the closing pair before any recursion, so a nested block continues
      // reading from there.
      at_ = close + 2;
      if (is_value) {
        auto piece = QT_TRY(value_piece(inside, open));
        pieces.push_back(std::move(piece));
        continue;
      }
      const auto words = words_of(inside);
      if (words.empty()) return syntax(open);
      // A bare `else` or `end` closes the enclosing block and is reported through closing; at top
      // level, where closing is null, it is refused before anything is written through it.
      if ((words[0] == "else" || words[0] == "end") && words.size() == 1) {
        if (!nested) return syntax(open);
        *closing = std::string(words[0]);
        return pieces;
      }
      if (words[0] == "if") {
        auto piece = QT_TRY(if_piece(words, open));
        pieces.push_back(std::move(piece));
      } else if (words[0] == "for" && words.size() == 4 && words[2] == "in" && is_name(words[1]) &&
                 is_name(words[3])) {
        std::string tag;
        // The body is read recursively up to its closing tag; a failure inside is returned
        // unchanged, and a body closed by `else` fails at the `for` tag's offset, since loops have
        // no else branch.
        auto body = block(true, &tag);
        if (!body) return body;
        if (tag != "end") return syntax(open);
        pieces.push_back({ForPiece{std::string(words[1]), std::string(words[3]), std::move(*body)}});
      } else {
        // Any other tag fails here, including a malformed loop such as `for x of y`.
        return syntax(open);
      }
    }
    // Text that ends inside an open `if` or `for` fails at the end offset, text_.size().
    if (nested) return syntax(text_.size());
    return pieces;
  }

 private:
  // Returns the offset of the next `{{` or `{%` at or after the cursor, or text_.size() when there
  // is none; a lone `{` stays literal.
  std::size_t next_tag() const {
    std::size_t at = at_;
    while ((at = text_.find('{', at)) != std::string_view::npos) {
      if (at + 1 < text_.size() && (text_[at + 1] == '{' || text_[at + 1] == '%')) return at;
      ++at;
    }
    return text_.size();
  }

  std::unexpected<TemplateError> syntax(std::size_t at) const {
    return std::unexpected(TemplateError{TemplateError::Syntax{std::string(name_), at}});
  }

  std::expected<CompiledTemplate::Piece, TemplateError> value_piece(std::string_view inside, std::size_t open) {
    // A message tag takes no filter: in `@key | raw` the key keeps its spaces and bar, so it is
    // not a name.
    if (inside.starts_with('@')) {
      const std::string_view key = inside.substr(1);
      if (!is_name(key)) return syntax(open);
      return CompiledTemplate::Piece{MessagePiece{std::string(key)}};
    }
    ValueMode mode = ValueMode::Escaped;
    std::string_view name = inside;
    // Only the first bar splits the name from the filter, so `a | url | raw` has the filter `url |
    // raw` and fails.
    if (const auto bar = inside.find('|'); bar != std::string_view::npos) {
      name = trimmed(inside.substr(0, bar));
      const std::string_view filter = trimmed(inside.substr(bar + 1));
      if (filter == "url") {
        mode = ValueMode::Url;
      } else if (filter == "raw") {
        mode = ValueMode::Raw;
      } else {
        return syntax(open);
      }
    }
    if (!is_name(name)) return syntax(open);
    return CompiledTemplate::Piece{ValuePiece{std::string(name), mode}};
  }

  std::expected<CompiledTemplate::Piece, TemplateError> if_piece(const std::vector<std::string_view>& words,
                                                                 std::size_t open) {
    const bool negated = words.size() == 3 && words[1] == "not";
    if (!(words.size() == 2 || negated) || !is_name(words.back())) return syntax(open);
    IfPiece piece{std::string(words.back()), negated, {}, {}};
    std::string tag;
    piece.then_pieces = QT_TRY(block(true, &tag));
    // After an `else` the second block must close with `end`; a second `else` fails at the `if`
    // tag's offset.
    if (tag == "else") {
      auto else_pieces = QT_TRY(block(true, &tag));
      if (tag != "end") return syntax(open);
      piece.else_pieces = std::move(else_pieces);
    }
    return CompiledTemplate::Piece{std::move(piece)};
  }

  std::string_view name_;
  std::string_view text_;
  std::size_t at_ = 0;
};

// A loop's row bound to its item name, innermost last.
struct Binding {
  std::string_view item;
  const RenderValues* row;
};

class Renderer {
 public:
  // Holds references to the name, values and output, so it must not outlive the render call that
  // builds it.
  Renderer(const std::string& name, const RenderValues& values, std::string& out)
      : name_(name), values_(values), out_(out) {}

  std::expected<void, TemplateError> pieces(const std::vector<CompiledTemplate::Piece>& list) {
    for (const auto& piece : list) {
      // Each piece goes to the write overload for its kind; the first failure stops the output and
      // leaves what was already appended.
      auto written = std::visit([this](const auto& p) { return write(p); }, piece.value);
      if (!written) return written;
    }
    return {};
  }

 private:
  std::expected<void, TemplateError> write(const Literal& piece) {
    out_ += piece.text;
    return {};
  }

  std::expected<void, TemplateError> write(const MessagePiece& piece) {
    // Message text is escaped as well, so catalog text cannot add markup.
    append_html_escaped(out_, message_text(piece.key));
    return {};
  }

  std::expected<void, TemplateError> write(const ValuePiece& piece) {
    const TemplateValue* value = QT_TRY(lookup(piece.name));
    // Raw accepts only Html, and the other modes accept only strings, so each mismatch is a
    // WrongType error.
    if (piece.mode == ValueMode::Raw) {
      const auto* markup = std::get_if<Html>(&value->value);
      if (markup == nullptr) return wrong_type(piece.name);
      out_ += markup->text;
      return {};
    }
    const auto* text = std::get_if<std::string>(&value->value);
    if (text == nullptr) return wrong_type(piece.name);
    if (piece.mode == ValueMode::Url) {
      append_query_encoded(out_, *text);
    } else {
      append_html_escaped(out_, *text);
    }
    return {};
  }

  std::expected<void, TemplateError> write(const IfPiece& piece) {
    const TemplateValue* value = QT_TRY(lookup(piece.name));
    // Every value type has a truth value, so an if never fails on type; false, empty text or
    // markup, and an empty list all count as false.
    const bool holds = std::visit(Overloaded{
                                      [](const std::string& text) { return !text.empty(); },
                                      [](const Html& markup) { return !markup.text.empty(); },
                                      [](bool flag) { return flag; },
                                      [](const std::vector<RenderValues>& rows) { return !rows.empty(); },
                                  },
                                  value->value);
    // The then branch is taken when the value holds under a plain tag, or does not hold under `if
    // not`.
    return pieces(holds != piece.negated ? piece.then_pieces : piece.else_pieces);
  }

  std::expected<void, TemplateError> write(const ForPiece& piece) {
    const TemplateValue* value = QT_TRY(lookup(piece.list));
    const auto* rows = std::get_if<std::vector<RenderValues>>(&value->value);
    if (rows == nullptr) return wrong_type(piece.list);
    for (const auto& row : *rows) {
      // The row is pushed before the body and popped before the result is checked, so the stack
      // stays balanced even when the body fails.
      bindings_.push_back({piece.item, &row});
      auto written = pieces(piece.body);
      bindings_.pop_back();
      if (!written) return written;
    }
    return {};
  }

  // A dotted name tries only the innermost loop whose item equals the part before the first dot,
  // then looks up the rest in that row; it never reaches the top-level values. Inside `{% for r in
  // rows %}`, `r.size` reads the field size of the current row.
  std::expected<const TemplateValue*, TemplateError> lookup(std::string_view name) const {
    const TemplateValue* found = nullptr;
    const auto dot = name.find('.');
    if (dot != std::string_view::npos) {
      for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
        if (binding->item == name.substr(0, dot)) {
          found = binding->row->find(name.substr(dot + 1));
          break;
        }
      }
    } else {
      found = values_.find(name);
    }
    if (found == nullptr) {
      // An unknown item and a row without the field both end as MissingValue, naming the full
      // dotted name.
      return std::unexpected(TemplateError{TemplateError::MissingValue{name_, std::string(name)}});
    }
    return found;
  }

  std::unexpected<TemplateError> wrong_type(std::string_view name) const {
    return std::unexpected(TemplateError{TemplateError::WrongType{name_, std::string(name)}});
  }

  const std::string& name_;
  const RenderValues& values_;
  std::string& out_;
  std::vector<Binding> bindings_;
};

}  // namespace

CompiledTemplate::CompiledTemplate(std::string name, std::shared_ptr<const std::vector<Piece>> pieces)
    : name_(std::move(name)), pieces_(std::move(pieces)) {}

std::expected<CompiledTemplate, TemplateError> CompiledTemplate::compile(std::string_view name,
                                                                         std::string_view text) {
  Parser parser(name, text);
  auto pieces = QT_TRY(parser.block(false, nullptr));
  // The pieces become immutable and shared, so copying the template copies no tree.
  return CompiledTemplate(std::string(name), std::make_shared<const std::vector<Piece>>(std::move(pieces)));
}

std::expected<void, TemplateError> CompiledTemplate::render(const RenderValues& values, std::string& out) const {
  // base is checked up front, so a render without a text base fails even when the template never
  // writes it.
  const TemplateValue* base = values.find("base");
  if (base == nullptr) return std::unexpected(TemplateError{TemplateError::MissingValue{name_, "base"}});
  if (!std::holds_alternative<std::string>(base->value)) {
    return std::unexpected(TemplateError{TemplateError::WrongType{name_, "base"}});
  }
  Renderer renderer(name_, values, out);
  return renderer.pieces(*pieces_);
}

}  // namespace quarrytide
