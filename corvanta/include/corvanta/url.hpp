// Notification URLs: `NotifyUrl`, the lenient parse of a text of the form
// scheme "://" [user [":" password] "@"] host [":" port] [path] ["?" arguments], its path
// normalisation and percent coding, and the common query options that every service shares
// (`parse_common_url_options`, the entry point the rest of the library uses). A `NotifyUrl` is a
// plain value. All functions are pure apart from the warnings that unusable "format" and
// "overflow" values record; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <corvanta/notify_message.hpp>

namespace corvanta {

// What to do with a body longer than a service allows.
enum class OverflowMode : std::uint8_t { Upstream = 0, Truncate = 1, Split = 2 };

// Ordered (key, value) pairs: inserting a present key replaces its value in place. Lookups and
// inserts take logarithmic time, so a URL with thousands of options reads quickly.
class ArgMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  void insert(std::string key, std::string value);
  [[nodiscard]] const std::string* find(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const ArgMap&, const ArgMap&) = default;

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> positions_;  // key -> index into entries_
};

struct NotifyUrl {
  std::string schema;  // lower-cased; "unknown" when the text has none
  std::string url;     // normalised, rebuilt from the parts, never with the query
  std::string raw;     // the text as given
  std::string host;    // may be empty; percent escapes remain
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::uint16_t> port;
  std::optional<std::string> port_text;  // a port that reads as a number outside 0 to 65535
  std::optional<std::string> full_path;
  std::optional<std::string> path;          // full_path up to its last "/" or backslash
  std::optional<std::string> last_segment;  // what follows it
  ArgMap args;        // keys trimmed and lower-cased
  ArgMap plus_args;   // keys that began with "+" or a blank, without it, case kept
  ArgMap minus_args;  // keys that began with "-"
  ArgMap colon_args;  // keys that began with ":"

  // The common options (filled by parse_common_url_options).
  bool secure = false;
  bool verify = true;
  bool redirect = true;
  std::optional<bool> optional;
  std::optional<BodyFormat> format;
  std::optional<OverflowMode> overflow;
  std::optional<std::string> time_zone;
  std::optional<std::uint32_t> retry;
  std::optional<double> wait;
  std::optional<double> cto;
  std::optional<double> rto;
};

// Absent when the text has no URL shape, or, with `verify_host`, when its host or port is
// unacceptable.
[[nodiscard]] std::optional<NotifyUrl> parse_notify_url(std::string_view text, bool verify_host);

// Whether the address gave a port that is none: a number past 65535, or a text after the host's
// ":" that is not a number (read without host checks, it stays in `host`). A service with a real
// host refuses such a URL rather than fall back to a default port or another host.
[[nodiscard]] bool has_invalid_port(const NotifyUrl& url);

// `parse_notify_url` followed by the common query options.
[[nodiscard]] std::optional<NotifyUrl> parse_common_url_options(std::string_view text, bool verify_host);

[[nodiscard]] std::optional<BodyFormat> parse_body_format(std::string_view text);
[[nodiscard]] std::optional<OverflowMode> parse_overflow_mode(std::string_view text);

// Appends `input` percent-encoded: letters, digits, "-._~" and the ASCII bytes of `safe` stay.
void percent_encode_into(std::string& out, std::string_view input, std::string_view safe, bool plus_for_space);
// Decodes "%XX" escapes ("+" untouched); invalid UTF-8 in the result becomes U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);
// Each pair's key and value percent-decoded, order kept.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> decode_query_pairs(const ArgMap& pairs);

// `path_text` is the URL from the first "/", "#" or "?" after the host; `url_text` the whole URL.
[[nodiscard]] std::string normalise_url_path(std::string_view path_text, std::string_view url_text,
                                             bool keep_encoded_slash);
// The entries of a path: cut at blanks, ",", "/" and backslashes; decoded; no empty ones.
[[nodiscard]] std::vector<std::string> split_url_path(std::string_view path_text);
// The http(s) address a webhook service posts to; escaped slashes of the path survive.
[[nodiscard]] std::string webhook_endpoint_url(const NotifyUrl& url);

}  // namespace corvanta
