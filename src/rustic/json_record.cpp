#include "rustic/json_record.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <set>

#include "base/try.hpp"

namespace quarrytide::detail {
namespace {

// Builds the document like nlohmann's own DOM builder, but fails on a repeated key.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(nullptr) != nullptr; }
  bool boolean(bool value) { return add(value) != nullptr; }
  bool number_integer(number_integer_t value) { return add(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return add(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return add(value) != nullptr; }
  bool string(string_t& value) { return add(value) != nullptr; }
  bool binary(binary_t& value) { return add(Json::binary(value)) != nullptr; }

  bool start_object(std::size_t) {
    Json* object = add(Json::object());
    stack_.push_back(object);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) {
    if (!keys_.back().insert(name).second) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    key_ = name;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(add(Json::array()));
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (error_.empty()) error_ = error.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Children are only added to the innermost open container, so pointers on the stack stay valid.
  Json* add(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::object: return "a map";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::number_float: return "a floating-point number";
    default: return "an integer";
  }
}

std::string wrong_kind(const Json& value, std::string_view field, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {} for field `{}`", kind_of(value), expected, field);
}

}  // namespace

std::expected<Json, std::string> parse_strict_json(std::string_view text, Trailing trailing) {
  StrictBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                             trailing == Trailing::Refused);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!parsed) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

std::expected<Json, std::string> parse_json_prefix(std::string_view text, size_t& end) {
  if (text.empty() || (text[0] != '{' && text[0] != '[')) {
    return std::unexpected(std::string("expected an object or an array"));
  }
  // Find the bracket that closes the first one, skipping strings.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      end = i + 1;
      return parse_strict_json(text.substr(0, end));
    }
  }
  return std::unexpected(std::string("EOF while parsing a value"));
}

std::expected<void, std::string> find_json_record(std::string_view stdout_text, const RecordAcceptor& accept) {
  for (size_t at = 0; at < stdout_text.size();) {
    char first = stdout_text[at];
    if (first == '[' || first == '{') {
      auto value = parse_strict_json(stdout_text.substr(at), Trailing::Allowed);
      if (value && accept(*value)) return {};
    }
    size_t line_feed = stdout_text.find('\n', at);
    if (line_feed == std::string_view::npos) break;
    at = line_feed + 1;
  }
  auto value = QT_TRY(parse_strict_json(stdout_text));
  return accept(value);
}

std::expected<JsonRecord, std::string> JsonRecord::open(const Json& value, std::string_view type,
                                                        std::initializer_list<std::string_view> fields) {
  JsonRecord record;
  record.type_ = std::string(type);
  if (value.is_object()) {
    for (std::string_view field : fields) {
      auto found = value.find(std::string(field));
      if (found != value.end()) record.values_.emplace_back(std::string(field), &*found);
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", value.size(), type,
                                         fields.size()));
    }
    size_t index = 0;
    for (std::string_view field : fields) {
      if (index >= value.size()) break;
      record.values_.emplace_back(std::string(field), &value[index++]);
    }
    return record;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct {}", kind_of(value), type));
}

const Json* JsonRecord::find(std::string_view field) const {
  for (const auto& [name, value] : values_) {
    if (name == field) return value;
  }
  return nullptr;
}

std::expected<const Json*, std::string> JsonRecord::required(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr) return std::unexpected(fmt::format("missing field `{}`", field));
  return value;
}

std::expected<std::string, std::string> JsonRecord::text(std::string_view field) const {
  const Json* value = QT_TRY(required(field));
  return read_text(*value, field);
}

std::expected<std::optional<std::string>, std::string> JsonRecord::optional_text(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr) return std::optional<std::string>();
  return QT_TRY(read_text(*value, field));
}

std::expected<std::uint64_t, std::string> JsonRecord::unsigned_number(std::string_view field) const {
  const Json* value = QT_TRY(required(field));
  return read_unsigned(*value, field);
}

std::expected<std::optional<std::uint64_t>, std::string> JsonRecord::optional_unsigned(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr) return std::optional<std::uint64_t>();
  return QT_TRY(read_unsigned(*value, field));
}

std::expected<double, std::string> JsonRecord::number(std::string_view field) const {
  const Json* value = QT_TRY(required(field));
  return read_number(*value, field);
}

std::expected<std::string, std::string> read_text(const Json& value, std::string_view field) {
  if (!value.is_string()) return std::unexpected(wrong_kind(value, field, "a string"));
  return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::string_view field) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64 for field `{}`",
                                       value.get<std::int64_t>(), field));
  }
  return std::unexpected(wrong_kind(value, field, "u64"));
}

std::expected<std::int64_t, std::string> read_signed(const Json& value, std::string_view field) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64 for field `{}`", number, field));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(wrong_kind(value, field, "i64"));
}

std::expected<double, std::string> read_number(const Json& value, std::string_view field) {
  if (!value.is_number()) return std::unexpected(wrong_kind(value, field, "f64"));
  return value.get<double>();
}

}  // namespace quarrytide::detail
