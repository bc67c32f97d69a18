// The message catalogs: every text the program shows a user is a catalog message looked up by
// key, with named arguments. The catalogs (English and Italian, in the Fluent syntax) are
// embedded in the executable. Lookups are safe from any thread; the process language is fixed
// at the first lookup.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quarrytide {

// One argument value of a message: a text, or a number (numbers select plural variants).
class MessageValue {
 public:
  MessageValue(std::string_view text) : value_(std::string(text)) {}
  MessageValue(const char* text) : value_(std::string(text)) {}
  MessageValue(std::string text) : value_(std::move(text)) {}
  template <typename N>
    requires(std::is_integral_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>)
  MessageValue(N number) : value_(static_cast<std::int64_t>(number)) {}
  template <typename N>
    requires std::is_floating_point_v<N>
  MessageValue(N number) : value_(static_cast<double>(number)) {}

  const std::variant<std::string, std::int64_t, double>& value() const { return value_; }

 private:
  std::variant<std::string, std::int64_t, double> value_;
};

struct MessageArg {
  std::string_view name;
  MessageValue value;
};

// The formatted message of `key` in the current language; the key itself when no catalog has it.
std::string message_text(std::string_view key);

// The same, formatted with named arguments.
std::string message_text_with_args(std::string_view key, std::initializer_list<MessageArg> args);

// The formatted message when some catalog of the current language has `key`, else nothing.
std::optional<std::string> message_text_if_any(std::string_view key);

}  // namespace quarrytide
