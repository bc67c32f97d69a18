// Readers of texts that users write into notification URLs: host names and IP addresses, e-mail
// addresses, telephone numbers, yes/no words and lists, and values checked against a service's
// own pattern through a process-wide cache of compiled patterns. Readers refuse by an absent
// result and never log; their callers decide what a refusal means. Any thread may call them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

class Regex;

// Which forms a host may take besides a DNS name.
struct HostRules {
  bool ipv4 = true;
  bool ipv6 = true;
  bool underscores = true;
};

// The accepted host in normal form: one trailing "." removed, IPv6 addresses in brackets.
[[nodiscard]] std::optional<std::string> check_host_name(std::string_view host, HostRules rules);
// The address as accepted (IPv6 always in brackets), or nothing.
[[nodiscard]] std::optional<std::string> check_ip_address(std::string_view text, bool ipv4, bool ipv6);

struct EmailAddress {
  std::string name;        // display name, may be empty
  std::string email;       // the address without label
  std::string full_email;  // the address as written, label included
  std::string label;       // the part before a "+" in the local part, may be empty
  std::string userid;      // the local part without label
  std::string domain;
};
[[nodiscard]] std::optional<EmailAddress> parse_email_address(std::string_view text);

struct PhoneNumber {
  std::string line;     // last seven digits
  std::string area;     // the three digits before them
  std::string country;  // the leading digits, possibly empty
  std::string pretty;   // display form, "+1 555-123-4567"
  std::string full;     // all digits
};
[[nodiscard]] std::optional<PhoneNumber> parse_phone_number(std::string_view text);

// Cuts at white space, ",", ";", "[" and "]"; no empty items; order and duplicates kept.
[[nodiscard]] std::vector<std::string> split_list_items(std::string_view text);

// The items of a list option (cut as split_list_items cuts) in byte order without duplicates;
// no text gives none.
[[nodiscard]] std::vector<std::string> split_sorted_list(std::optional<std::string_view> text);
// The items of every text, merged, in byte order without duplicates.
[[nodiscard]] std::vector<std::string> split_sorted_list_all(std::span<const std::string> texts);

// Reads yes/no words by their first one or two characters ("yes", "on", "true", "1", "enable",
// "always" / "no", "off", "false", "0", "disable", "never", "deny"); anything else is `fallback`.
[[nodiscard]] bool parse_bool_text(std::string_view text, bool fallback);

// A service's pattern, compiled case-insensitively and anchored at the start (not the end) of
// the text, from the process-wide cache. A pattern that does not compile is logged at error
// level each time it is asked for and gives nothing.
[[nodiscard]] std::shared_ptr<const Regex> cached_regex(std::string_view pattern);
// The trimmed text when the untrimmed text matches the cached pattern.
[[nodiscard]] std::optional<std::string> cached_regex_is_match(std::string_view text, std::string_view pattern);

// Trims the ends of lines, drops empty lines and keeps one paragraph break where there were any.
[[nodiscard]] std::string split_paragraphs(std::string_view text);

// Patterns that only services use, kept here with the others.
const Regex& address_token_pattern();      // one address of an address list (mail)
const Regex& phone_number_pattern();       // a telephone number (Signal API)
const Regex& phone_list_start_pattern();   // the start of a number in a list (Signal API)

}  // namespace corvanta
