#include "json.hpp"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace corvanta {

namespace {

// Whether the text opens more than `max_json_depth` arrays and objects at once. Brackets inside
// strings are skipped; a text that is not JSON may be judged either way, as the parse that
// follows refuses it anyway. One pass, so a reply of any size costs time in proportion to it.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_json_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Builds the named members of a top-level object as the parser streams the reply by, and
// nothing else.
class MemberPicker : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit MemberPicker(std::initializer_list<std::string_view> names) : names_(names) {}

  nlohmann::json take() { return std::move(picked_); }

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t&) override { return place(value); }
  bool string(string_t& value) override { return place(std::move(value)); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1 && picked_.is_object()) {
      wanted_.reset();
      for (const std::string_view wanted : names_) {
        if (name == wanted) wanted_ = name;
      }
    } else if (!open_.empty()) {
      inner_key_ = name;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Where a value read now goes: into an open container of a kept member, or as the kept member
  // itself; nowhere outside them.
  nlohmann::json* slot() {
    if (!open_.empty()) {
      nlohmann::json& parent = *open_.back();
      if (parent.is_array()) return &parent.emplace_back();
      return &parent[inner_key_];
    }
    if (depth_ == 1 && wanted_) {
      nlohmann::json* member = &picked_[*wanted_];
      wanted_.reset();
      return member;
    }
    return nullptr;
  }
  bool place(nlohmann::json value) {
    if (nlohmann::json* at = slot()) *at = std::move(value);
    return true;
  }
  bool open(nlohmann::json empty) {
    if (depth_ == 0) {
      if (empty.is_object()) picked_ = std::move(empty);
    } else if (nlohmann::json* at = slot()) {
      *at = std::move(empty);
      open_.push_back(at);
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (!open_.empty()) open_.pop_back();
    return true;
  }

  std::initializer_list<std::string_view> names_;
  nlohmann::json picked_;  // null until the document opens as an object
  std::size_t depth_ = 0;
  std::optional<std::string> wanted_;  // the top-level member being read, when it is kept
  std::string inner_key_;
  std::vector<nlohmann::json*> open_;  // the open containers inside the kept member
};

// A raw NUL byte, which no JSON text holds (a string writes it escaped): the parser would end its
// input there, reading `{"ok":false}\0{"ok":true}` as its first half.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<nlohmann::json> read_json_members(std::string_view text, std::initializer_list<std::string_view> names) {
  if (holds_nul(text) || nests_too_deep(text)) return std::nullopt;
  MemberPicker picker(names);
  if (!nlohmann::json::sax_parse(text, &picker, nlohmann::json::input_format_t::json, true, false)) return std::nullopt;
  return picker.take();
}

std::optional<nlohmann::json> parse_json_document(std::string_view text) {
  // The depth is checked on its own before a plain parse: nlohmann's parse callback, the other
  // way to bound it, rescans each enclosing container at every value's end, which made a
  // megabyte array of small objects take seconds.
  if (holds_nul(text) || nests_too_deep(text)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quoted(std::string_view text) { return json_compact(nlohmann::json(std::string(text))); }

std::size_t json_quoted_length(std::string_view text) {
  // Bad sequences are replaced as they are written: such a text is measured by writing it.
  if (!is_valid_utf8(text)) return json_quoted(text).size();
  std::size_t length = 2;
  for (const char c : text) {
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': length += 2; break;
      default: length += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
  }
  return length;
}

std::string json_string_content(std::string_view text) {
  std::string quoted = json_quoted(text);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace corvanta
