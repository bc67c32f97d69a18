/*
 * Reads a service's options from a URL's query values through the option rows of its descriptor.
 * find_query_value does the lookup. The text, yes/no and integer readers run its result through
 * percent-decoding, parse_bool_text or parse_int_option. Each of them falls back to the row
 * default that default_of finds, searching token rows before arg rows.
 */
#include "services/options.hpp"

#include <charconv>

#include "parse.hpp"
#include <corvanta/service.hpp>
#include "text.hpp"
#include <corvanta/url.hpp>

namespace corvanta {

namespace {

// Linear scan: the first row with an equal key wins, and null is returned when no row matches.
const OptionSpec* find_row(std::span<const OptionSpec> rows, std::string_view key) {
  for (const OptionSpec& row : rows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// Tokens are searched first, so a key present in both lists takes the token row's default. A key
// in neither list gives the empty text.
std::string_view default_of(const ServiceDescriptor& descriptor, std::string_view key) {
  if (const OptionSpec* row = find_row(descriptor.tokens, key)) return row->default_value;
  if (const OptionSpec* row = find_row(descriptor.args, key)) return row->default_value;
  return {};
}

}  // namespace

std::optional<std::string> find_query_value(const ServiceDescriptor& descriptor, const NotifyUrl& url,
                                            std::string_view key) {
  if (const std::string* value = url.args.find(key)) return *value;
  // Further names come only from arg rows. A key that exists only among the tokens is looked up
  // under that key alone.
  if (const OptionSpec* row = find_row(descriptor.args, key)) {
    for (std::string_view alternative : row->alt_keys) {
      if (const std::string* value = url.args.find(alternative)) return *value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> decoded_query_value(const NotifyUrl& url, std::string_view key) {
  const std::string* value = url.args.find(key);
  if (value == nullptr) return std::nullopt;
  std::string decoded = percent_decode(*value);
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

std::string descriptor_option_lookup(const ServiceDescriptor& descriptor, const NotifyUrl& url,
                                     std::string_view key) {
  const auto value = find_query_value(descriptor, url, key);
  // An empty given value counts as absent here and falls to the default. option_flag, by contrast,
  // parses an empty given value.
  if (value && !value->empty()) return percent_decode(*value);
  return std::string(default_of(descriptor, key));
}

bool option_flag(const ServiceDescriptor& descriptor, const NotifyUrl& url, std::string_view key) {
  if (const auto value = find_query_value(descriptor, url, key)) return parse_bool_text(*value, false);
  return parse_bool_text(default_of(descriptor, key), false);
}

// Example: with default "yes", a value of "maybe" reads as yes here, while option_flag reads it as
// no.
bool option_flag_or_default(const ServiceDescriptor& descriptor, const NotifyUrl& url, std::string_view key) {
  const bool fallback = parse_bool_text(default_of(descriptor, key), false);
  if (const auto value = find_query_value(descriptor, url, key)) return parse_bool_text(*value, fallback);
  return fallback;
}

std::optional<std::int64_t> parse_int_option(std::string_view text) {
  text = trim_unicode(text);
  // from_chars does not accept a leading '+', so it is stripped first. Afterwards "+-5" is refused
  // rather than read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  // Catches blank text and a lone "+", for which from_chars would otherwise report no digits.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters ("12ab") and values outside int64 (from_chars reports result_out_of_range)
  // are both refused.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t option_integer(const ServiceDescriptor& descriptor, const NotifyUrl& url, std::string_view key) {
  if (const auto value = find_query_value(descriptor, url, key); value && !value->empty()) {
    if (const auto number = parse_int_option(*value)) return *number;
  }
  // Example: for interval with default "900", a query value "abc" or "" yields 900. A key with no
  // row, or with an unreadable default, yields 0.
  return parse_int_option(default_of(descriptor, key)).value_or(0);
}

}  // namespace corvanta
