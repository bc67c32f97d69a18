/*
 * Parses JSON through nlohmann's SAX interface into a value built by a local handler, which caps
 * nesting depth and can put a binary marker in place of a key repeated in one object; `member`
 * then turns that marker into an error. The bracket scan finds where a leading object or array
 * ends without building a value, and the prefix parser uses it to parse only that slice. Writing
 * dumps the value directly, or first rebuilds a copy with every ill-formed string and key
 * repaired.
 */
#include "base/json.hpp"

#include <set>
#include <utility>
#include <vector>

#include "base/utf8_text.hpp"

namespace quarrytide {
namespace {

// A key given twice becomes a binary value, which JSON text itself can never produce.
constexpr std::uint8_t repeated_key_subtype = 0x4b;

// An empty byte array with that subtype; `is_repeated_key` recognises it by the subtype, not by
// the bytes.
Json repeated_key_marker() { return Json::binary({}, repeated_key_subtype); }

// Builds the document like nlohmann's own DOM builder, marking repeated keys and refusing to go
// deeper than the limit.
class Builder {
 public:
  explicit Builder(RepeatedKeys repeated) : repeated_(repeated) {}

  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) { return add(value); }
  bool number_unsigned(number_unsigned_t value) { return add(value); }
  bool number_float(number_float_t value, const string_t&) { return add(value); }
  bool string(string_t& value) { return add(std::move(value)); }
  bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  // With LaterWins the insert sits behind the short-circuit, so the key set stays empty,
  // `repeated` stays false and `place` overwrites the earlier value; with Refused, a failed insert
  // means the key was seen before in this object.
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    frame.repeated = repeated_ == RepeatedKeys::Refused && !frame.keys.insert(name).second;
    frame.key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  // An error recorded earlier, such as TooDeep from `open`, is kept; returning false stops the
  // parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (!error_) error_ = JsonError{JsonError::Kind::Syntax, error.what()};
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<JsonError>& error() const { return error_; }

 private:
  struct Frame {
    Json* container = nullptr;  // null while the values go to a repeated key's discarded value
    // Keys seen so far in this object, filled only under RepeatedKeys::Refused.
    std::set<std::string> keys;
    // The key that the next value of this object goes under.
    std::string key;
    bool repeated = false;
  };

  bool open(Json empty) {
    // The root container opens at size 0, so 128 containers may nest and the 129th level fails as
    // TooDeep.
    if (frames_.size() >= json_depth_limit) {
      error_ = JsonError{JsonError::Kind::TooDeep, "recursion limit exceeded"};
      return false;
    }
    // A discarded container still gets a frame, with a null container, so its close pops the right
    // frame and everything inside it is discarded too.
    Json* slot = place(std::move(empty));
    frames_.push_back(Frame{slot, {}, {}, false});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  // Children are only added to the innermost open container, so the pointers in the frames stay
  // valid. Returns where the value went, or null when it was discarded.
  Json* place(Json value) {
    // With no container open, the value becomes the root.
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.container == nullptr) return nullptr;
    if (top.container->is_array()) {
      top.container->push_back(std::move(value));
      return &top.container->back();
    }
    // operator[] creates the member at the key's first use and reuses it at a repeat, so under
    // LaterWins the later value replaces the earlier one.
    Json& slot = (*top.container)[top.key];
    // Under Refused, the first repeat and each one after it overwrite the member with the marker,
    // so {"a":1,"a":2} keeps neither 1 nor 2.
    if (top.repeated) {
      slot = repeated_key_marker();
      return nullptr;
    }
    slot = std::move(value);
    return &slot;
  }

  RepeatedKeys repeated_;
  Json root_;
  std::vector<Frame> frames_;
  std::optional<JsonError> error_;
};

template <typename Value>
bool ill_formed_inside(const Value& value) {
  // Recurses through objects and arrays; numbers, booleans, null and binary values hold no text
  // and end as false.
  if (value.is_string()) return !is_valid_utf8(value.template get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, entry] : value.items()) {
      if (!is_valid_utf8(key) || ill_formed_inside(entry)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& entry : value) {
      if (ill_formed_inside(entry)) return true;
    }
  }
  return false;
}

template <typename Value>
Value repaired(const Value& value) {
  // Strings and keys go through valid_utf8 and other values are copied as they are; the object
  // copy is rebuilt through operator[], so a Json copy is sorted again and an OrderedJson copy
  // keeps its member order.
  if (value.is_string()) return valid_utf8(value.template get_ref<const std::string&>());
  if (value.is_object()) {
    Value copy = Value::object();
    for (const auto& [key, entry] : value.items()) copy[valid_utf8(key)] = repaired(entry);
    return copy;
  }
  if (value.is_array()) {
    Value copy = Value::array();
    for (const auto& entry : value) copy.push_back(repaired(entry));
    return copy;
  }
  return value;
}

template <typename Value>
std::string write_any(const Value& value) {
  // The same repair as every other text of the program, so one ill-formed input reads the same
  // wherever it is shown.
  if (ill_formed_inside(value)) return repaired(value).dump();
  // nlohmann's dump throws on ill-formed UTF-8 by default, so the repaired copy is made only when
  // some text needs it and the usual path dumps the value itself.
  return value.dump();
}

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text, RepeatedKeys repeated, Trailing trailing) {
  Builder builder(repeated);
  bool parsed = false;
  try {
    // The last argument is nlohmann's strict flag: when true, anything but white space after the
    // value fails the parse.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                             trailing == Trailing::Refused);
  } catch (const std::exception& error) {
    return std::unexpected(JsonError{JsonError::Kind::Syntax, error.what()});
  }
  // A handler failure carries the error the builder recorded; the generic message covers a false
  // result with none recorded.
  if (!parsed) return std::unexpected(builder.error().value_or(JsonError{JsonError::Kind::Syntax, "invalid JSON"}));
  return builder.take();
}

std::optional<std::size_t> json_bracket_end(std::string_view text, const NestedLineLookup& nested) {
  // The first bracket makes the depth 1, so the depth only returns to zero at the matching closing
  // bracket; bracket kinds are counted, not paired.
  if (text.empty() || (text[0] != '{' && text[0] != '[')) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  // For [1,{"a":"]"}]x the ] inside the string is skipped and the result is 13, the offset just
  // past the final bracket.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // A backslash skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      } else if (c == '\n') {
        // A raw line break cannot occur inside a JSON string, so the scan gives up.
        return std::nullopt;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    } else if (c == '\n' && nested) {
      // The lookup gets the offset of the line that starts right after this break.
      const NestedLine line = nested(i + 1);
      if (line.kind == NestedLine::Kind::NeverCloses) return std::nullopt;
      // The jump lands on the nested value's last bracket, which the loop's step passes.
      if (line.kind == NestedLine::Kind::Closes) i = line.end - 1;
    }
  }
  // The text ran out with brackets still open.
  return std::nullopt;
}

std::expected<Json, JsonError> parse_json_prefix(std::string_view text, std::size_t& end) {
  if (text.empty() || (text[0] != '{' && text[0] != '[')) {
    return std::unexpected(JsonError{JsonError::Kind::Syntax, "expected an object or an array"});
  }
  // The cheap scan bounds the slice first, so the parse sees only the value and the strict
  // trailing check passes.
  auto closed = json_bracket_end(text);
  if (!closed) return std::unexpected(JsonError{JsonError::Kind::Syntax, "EOF while parsing a value"});
  // `end` is set before the parse, so it holds the bracket end even when parsing that slice then
  // fails.
  end = *closed;
  return parse_json(text.substr(0, end), RepeatedKeys::Refused);
}

bool is_repeated_key(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == repeated_key_subtype;
}

std::expected<const Json*, std::string> member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  // A missing member is a success holding a null pointer, not an error.
  if (found == object.end()) return nullptr;
  if (is_repeated_key(*found)) return std::unexpected("duplicate field `" + std::string(key) + "`");
  return &*found;
}

bool holds_ill_formed_text(const Json& value) { return ill_formed_inside(value); }
bool holds_ill_formed_text(const OrderedJson& value) { return ill_formed_inside(value); }

// Both overloads share the templates above, so sorted and ordered values repair their text alike.
std::string write_json(const Json& value) { return write_any(value); }
std::string write_json(const OrderedJson& value) { return write_any(value); }

}  // namespace quarrytide
