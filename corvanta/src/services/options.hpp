// Reading a service's options from a parsed URL through its descriptor: the query value of an
// option under its key or one of its further names, and that value read as text, yes/no or an
// integer, falling back to the option's default. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

struct NotifyUrl;
struct ServiceDescriptor;

// The first query value under `key`, else under each of the option's further names in order;
// an empty value counts as given.
[[nodiscard]] std::optional<std::string> find_query_value(const ServiceDescriptor& descriptor, const NotifyUrl& url,
                                                          std::string_view key);
// The query value under exactly `key`, percent-decoded; none when absent or empty.
[[nodiscard]] std::optional<std::string> decoded_query_value(const NotifyUrl& url, std::string_view key);
// A non-empty value percent-decoded, else the option's default (tokens searched before args),
// else the empty text.
[[nodiscard]] std::string descriptor_option_lookup(const ServiceDescriptor& descriptor, const NotifyUrl& url,
                                                   std::string_view key);
// A given value read as yes/no (unknown words: no), else the default read the same way.
[[nodiscard]] bool option_flag(const ServiceDescriptor& descriptor, const NotifyUrl& url, std::string_view key);
// A given value read as yes/no with the option's default standing in for unknown words.
[[nodiscard]] bool option_flag_or_default(const ServiceDescriptor& descriptor, const NotifyUrl& url,
                                          std::string_view key);
// A non-empty readable value, else the default read the same way, else 0.
[[nodiscard]] std::int64_t option_integer(const ServiceDescriptor& descriptor, const NotifyUrl& url,
                                          std::string_view key);
// A signed decimal integer: blanks trimmed, an optional sign, digits only, no overflow.
[[nodiscard]] std::optional<std::int64_t> parse_int_option(std::string_view text);

}  // namespace corvanta
