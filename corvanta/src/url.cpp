/*
 * Parses notification URLs into NotifyUrl and holds the percent-encoding helpers they rely on.
 * parse_notify_url splits the text with url_shape_pattern into schema, path group and query. It
 * fills the argument maps from the query, normalises the path, takes user and password from before
 * the last "@", then reads host and port and rebuilds url from these parts.
 * parse_common_url_options runs that parse, then lets query options override or add fields.
 * webhook_endpoint_url returns to the raw text to rebuild the path with encoded slashes kept.
 */
#include <corvanta/url.hpp>

#include <utility>
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "parse.hpp"
#include "regex.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::url";
// Characters reencode leaves as they are besides the unreserved ones, so a path keeps its "/", ":"
// and "@".
constexpr std::string_view path_safe = "/:@!$&'()*+=";

const Regex& url_shape_pattern() {
  static const Regex pattern = Regex::fixed(
      "^\\s*(?:(?P<schema>[^:\\s]+):[/\\\\]+)?(?:(?P<path>[^?]+)(?:\\?(?P<query>.+))?)?\\s*$");
  return pattern;
}

const Regex& host_port_pattern() {
  // Host is a bracketed IPv6 literal or colon-free text, and the port holds no colon, so
  // "[::1]:80" splits into "[::1]" and "80" while "a:b:c" does not match at all.
  static const Regex pattern = Regex::fixed("^(?P<host>(?:\\[[0-9a-fA-F:]+\\]|[^:]+)):(?P<port>[^:]*)$");
  return pattern;
}

const Regex& backslash_runs_pattern() {
  static const Regex pattern = Regex::fixed("(^[\\\\]{2}|[^\\\\\\s][\\\\]|[\\s][\\\\]{2}])([\\\\]+)");
  return pattern;
}

const Regex& slash_runs_pattern() {
  static const Regex pattern = Regex::fixed("([/])([/]+)");
  return pattern;
}

const Regex& trailing_blanks_pattern() {
  static const Regex pattern = Regex::fixed("^(.+[^:][^\\\\])[\\s\\\\]*$");
  return pattern;
}

const Regex& encoded_slash_pattern() {
  static const Regex pattern = Regex::fixed("(?i)%2f");
  return pattern;
}

const Regex& path_separators_pattern() {
  // Each run of blanks, commas, slashes or backslashes counts as one separator in split_url_path.
  static const Regex pattern = Regex::fixed("[ \\t\\r\\n,\\\\/]+");
  return pattern;
}

std::string without_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

// The authority and the path part of a URL's path group: cut at its first "#", "/" or "?".
std::pair<std::string_view, std::string_view> split_authority(std::string_view path_text) {
  // With none of the three the whole text is authority and the path is empty; "user@host:80/a?b"
  // gives "user@host:80" and "/a?b".
  const std::size_t cut = std::min(path_text.find_first_of("#/?"), path_text.size());
  return {path_text.substr(0, cut), path_text.substr(cut)};
}

std::string path_group_of(const RegexMatch& match) {
  const int index = url_shape_pattern().group_index("path");
  return without_line_breaks(trim_unicode(match.group(index).value_or("")));
}

// Pieces split at "&" or ";". A piece without "=" gets an empty value, and an empty piece from
// "&&" or a trailing "&" still inserts an empty key.
void read_query(std::string_view query, NotifyUrl& url) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find_first_of("&;", start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    std::string key(piece.substr(0, equals));
    const std::string_view value_text = equals == std::string_view::npos ? "" : piece.substr(equals + 1);
    // From index 1 only, so a leading "+" survives decoding and still marks a plus_args entry.
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (key[i] == '+') key[i] = ' ';
    }
    const std::string decoded_key = percent_decode(key);
    std::string value(trim_unicode(percent_decode(value_text)));
    // args gets the lowercased, trimmed key; the prefixed maps keep the decoded key's case without
    // its first character. A repeated key overwrites its earlier value through ArgMap::insert.
    url.args.insert(std::string(trim_unicode(unicode_lower(decoded_key))), value);
    if (!decoded_key.empty()) {
      const char first = decoded_key.front();
      if (first == '+' || first == ' ') {
        url.plus_args.insert(decoded_key.substr(1), value);
      } else if (first == '-') {
        url.minus_args.insert(decoded_key.substr(1), value);
      } else if (first == ':') {
        url.colon_args.insert(decoded_key.substr(1), value);
      }
    }
    if (end == query.size()) break;
    start = end + 1;
  }
}

// Port text without any digit is never parsed, so "host:" and "host:abc" leave the port number
// empty.
bool has_ascii_digit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

std::optional<std::int64_t> read_signed(std::string_view text) {
  // One leading "+" is accepted, since from_chars refuses it, but "+-5" and "++5" are not; "-5"
  // passes and is sorted out by the range test later.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

template <typename Unsigned>
std::optional<Unsigned> read_unsigned_with_plus(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Digits only after an optional "+"; from_chars then refuses values beyond the type, e.g. 70000
  // for std::uint16_t.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  Unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> read_double(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // An exponent beyond the double range is unusable rather than infinite.
  if (error != std::errc{}) return std::nullopt;
  return value;
}

// Host and port, and the rebuilt URL's port digits. False when `verify_host` refuses.
bool read_host_and_port(NotifyUrl& url, bool verify_host, std::optional<std::int64_t>& port_number) {
  // Only a host containing ":" is split. With verify_host an unreadable or missing port refuses
  // the URL; without it the port text is glued back onto the host, so "host:abc" stays for
  // has_invalid_port to notice.
  std::optional<std::string> port_text;
  if (url.host.find(':') != std::string::npos) {
    const Regex& pattern = host_port_pattern();
    if (const auto match = pattern.find(url.host)) {
      std::string host(*match->group(pattern.group_index("host")));
      port_text = std::string(*match->group(pattern.group_index("port")));
      url.host = std::move(host);
      if (has_ascii_digit(*port_text)) port_number = read_signed(trim_unicode(*port_text));
      if (!port_number && verify_host) return false;
    }
  }
  if (!port_number && port_text && !verify_host) url.host += ":" + *port_text;
  if (verify_host) {
    auto checked = check_host_name(url.host, HostRules{});
    if (!checked) return false;
    url.host = std::move(*checked);
  }
  // A readable port outside 0 to 65535, say 70000, leaves port unset and keeps its text in
  // port_text, while rebuild_url still writes the number.
  if (port_number) {
    if (*port_number >= 0 && *port_number <= 65535) {
      url.port = static_cast<std::uint16_t>(*port_number);
    } else {
      url.port_text = port_text;
    }
  }
  return true;
}

std::string rebuild_url(const NotifyUrl& url, const std::optional<std::int64_t>& port_number) {
  // Query and fragment are left out; the port is written from port_number, whatever its range.
  std::string out = url.schema + "://";
  if (url.user) {
    out += *url.user;
    if (url.password) out += ":" + *url.password;
    out += "@";
  }
  out += url.host;
  if (port_number) out += fmt::format(":{}", *port_number);
  if (url.full_path) out += *url.full_path;
  return out;
}

std::string reencode(std::string_view piece) {
  // Decoding first keeps existing escapes from being encoded twice: "a%20b" becomes "a b" and then
  // "a%20b" again.
  std::string out;
  percent_encode_into(out, percent_decode(piece), path_safe, false);
  return out;
}

}  // namespace

void ArgMap::insert(std::string key, std::string value) {
  // positions_ maps each key to its index in entries_, so a repeated key replaces the value in
  // place and keeps the position of its first insertion.
  const auto [position, added] = positions_.try_emplace(key, entries_.size());
  if (!added) {
    entries_[position->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* ArgMap::find(std::string_view key) const {
  const auto found = positions_.find(key);
  return found == positions_.end() ? nullptr : &entries_[found->second].second;
}

void percent_encode_into(std::string& out, std::string_view input, std::string_view safe, bool plus_for_space) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    // With plus_for_space a space becomes "+" even when safe lists it, otherwise "%20"; bytes of
    // 0x80 and above are always escaped in upper-case hex.
    if (c == ' ' && plus_for_space) {
      out += '+';
    } else if (unreserved || (byte < 0x80 && safe.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
}

std::string percent_decode(std::string_view text) {
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after "%"; "%4" or "%zz" is copied literally, and the decoded
    // bytes then go through decode_utf8_lossy.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return decode_utf8_lossy(bytes);
}

std::vector<std::pair<std::string, std::string>> decode_query_pairs(const ArgMap& pairs) {
  std::vector<std::pair<std::string, std::string>> decoded;
  for (const auto& [key, value] : pairs) decoded.emplace_back(percent_decode(key), percent_decode(value));
  return decoded;
}

std::string normalise_url_path(std::string_view path_text, std::string_view url_text, bool keep_encoded_slash) {
  // Steps, in order: cut at "?" or "#", drop ";" parameters of the last segment, trim, collapse
  // backslash and slash runs, strip trailing blanks and backslashes, re-encode, then restore a
  // trailing separator the URL text had.
  std::string_view cut = path_text.substr(0, std::min(path_text.find_first_of("?#"), path_text.size()));
  const std::size_t last_slash = cut.rfind('/');
  // Parameters are searched from the last slash only: "/a;x/b;y" is cut to "/a;x/b".
  const std::size_t parameters = cut.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  cut = cut.substr(0, std::min(parameters, cut.size()));
  std::string text(trim_unicode(cut));
  if (text.find('\\') != std::string::npos) text = backslash_runs_pattern().replace_all(text, "\\1");
  if (text.find("//") != std::string::npos) text = slash_runs_pattern().replace_all(text, "\\1");
  if (!text.empty()) {
    const char last = text.back();
    if (last == '\\' || last == ' ' || last == '\t' || last == '\r' || last == '\n' || last == '\f' ||
        last == '\v') {
      if (const auto match = trailing_blanks_pattern().find(text)) text = std::string(*match->group(1));
    }
  }
  std::string result;
  // reencode would decode "%2F" into a real "/", so with keep_encoded_slash the text is split at
  // each "%2F", the pieces are re-encoded alone and "%2F" is put back between them: "a%2fb" gives
  // "a%2Fb".
  if (!keep_encoded_slash) {
    result = reencode(text);
  } else {
    std::string_view rest = text;
    bool first = true;
    while (true) {
      const auto match = encoded_slash_pattern().find(rest);
      if (!first) result += "%2F";
      first = false;
      if (!match) {
        result += reencode(rest);
        break;
      }
      const std::string_view found = *match->group(0);
      const std::size_t at = static_cast<std::size_t>(found.data() - rest.data());
      result += reencode(rest.substr(0, at));
      rest = rest.substr(at + found.size());
    }
  }
  // A URL ending in "/" or "\" keeps that ending even when the steps above removed it, unless the
  // path came out empty.
  if (!result.empty() && !result.ends_with('/') && !result.ends_with('\\') &&
      (url_text.ends_with('/') || url_text.ends_with('\\'))) {
    result += url_text.back();
  }
  return result;
}

std::optional<NotifyUrl> parse_notify_url(std::string_view text, bool verify_host) {
  const Regex& shape = url_shape_pattern();
  const auto match = shape.find(text);
  if (!match) return std::nullopt;
  NotifyUrl url;
  const auto schema = match->group(shape.group_index("schema"));
  url.schema = schema ? unicode_lower(trim_unicode(*schema)) : "unknown";
  url.raw = std::string(text);
  if (const auto query = match->group(shape.group_index("query"))) {
    const std::string_view trimmed = trim_unicode(*query);
    if (!trimmed.empty()) read_query(trimmed, url);
  }
  const std::string path_text = path_group_of(*match);
  const auto [authority, path_part] = split_authority(path_text);
  url.host = std::string(trim_unicode(authority));

  std::string normalised = normalise_url_path(path_part, text, false);
  if (!normalised.empty()) {
    // "/a/b.txt" gives path "/a/" and last_segment "b.txt"; "/a/" gives path "/a/" and no last
    // segment; a path with no separator sets neither, only full_path.
    const std::size_t last = normalised.find_last_of("/\\");
    if (last != std::string::npos) {
      url.path = normalised.substr(0, last + 1);
      if (last + 1 < normalised.size()) url.last_segment = normalised.substr(last + 1);
    }
    url.full_path = std::move(normalised);
  }

  // The host is what follows the last "@", as for browsers and the HTTP client, so that it is
  // the host every redacted log line and error names; a password keeps its own "@" and ":".
  if (const std::size_t at = url.host.rfind('@'); at != std::string::npos) {
    url.user = url.host.substr(0, at);
    url.host.erase(0, at + 1);
    // The user splits at its first ":", so "u:p:q@host" gives user "u" and password "p:q".
    if (const std::size_t colon = url.user->find(':'); colon != std::string::npos) {
      url.password = url.user->substr(colon + 1);
      url.user->resize(colon);
    }
  }
  std::optional<std::int64_t> port_number;
  if (!read_host_and_port(url, verify_host, port_number)) return std::nullopt;
  url.url = rebuild_url(url, port_number);
  return url;
}

std::optional<BodyFormat> parse_body_format(std::string_view text) {
  const std::string word = unicode_lower(trim_unicode(text));
  if (word == "text") return BodyFormat::Text;
  if (word == "html") return BodyFormat::Html;
  if (word == "markdown") return BodyFormat::Markdown;
  return std::nullopt;
}

std::optional<OverflowMode> parse_overflow_mode(std::string_view text) {
  const std::string word = unicode_lower(trim_unicode(text));
  if (word == "upstream") return OverflowMode::Upstream;
  if (word == "truncate") return OverflowMode::Truncate;
  if (word == "split") return OverflowMode::Split;
  return std::nullopt;
}

// True for a port kept as text because it was out of range, or for a colon still in the host after
// its last "]", where an unreadable port was glued back; "[::1]" alone gives false.
bool has_invalid_port(const NotifyUrl& url) {
  if (url.port_text) return true;
  const std::size_t bracket = url.host.rfind(']');
  return url.host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
}

std::optional<NotifyUrl> parse_common_url_options(std::string_view text, bool verify_host) {
  auto parsed = parse_notify_url(text, verify_host);
  if (!parsed) return std::nullopt;
  NotifyUrl& url = *parsed;
  url.secure = url.schema.ends_with('s');
  const ArgMap& args = url.args;
  if (const auto* value = args.find("verify")) url.verify = parse_bool_text(*value, true);
  if (const auto* value = args.find("redirect")) url.redirect = parse_bool_text(*value, true);
  // "pass" is read after "password", so it wins when both are given.
  if (const auto* value = args.find("password")) url.password = *value;
  if (const auto* value = args.find("pass")) url.password = *value;
  if (const auto* value = args.find("user")) {
    url.user = *value;
    if (!url.password) {
      // A single word before "@" next to a "user" option is the password: the option names
      // the account.
      if (const auto again = parse_notify_url(url.url, true)) url.password = again->user;
    }
  }
  if (const auto* value = args.find("rto")) url.rto = read_double(trim_unicode(*value));
  if (const auto* value = args.find("cto")) url.cto = read_double(trim_unicode(*value));
  // An unreadable port option clears any port taken from the URL itself, since the optional is
  // assigned nothing.
  if (const auto* value = args.find("port")) url.port = read_unsigned_with_plus<std::uint16_t>(trim_unicode(*value));
  if (const auto* value = args.find("format")) {
    url.format = parse_body_format(unicode_lower(*value));
    if (!url.format) warn_and_record(log_target, fmt::format("Unsupported format specified {}", *value));
  }
  if (const auto* value = args.find("overflow")) {
    url.overflow = parse_overflow_mode(unicode_lower(*value));
    if (!url.overflow) warn_and_record(log_target, fmt::format("Unsupported overflow mode specified {}", *value));
  }
  if (const auto* value = args.find("tz")) url.time_zone = *value;
  if (const auto* value = args.find("retry"); value && !trim_unicode(*value).empty()) {
    url.retry = read_unsigned_with_plus<std::uint32_t>(trim_unicode(*value));
  }
  if (const auto* value = args.find("wait"); value && !trim_unicode(*value).empty()) {
    url.wait = read_double(trim_unicode(*value));
  }
  if (const auto* value = args.find("optional")) url.optional = parse_bool_text(*value, false);
  return parsed;
}

std::vector<std::string> split_url_path(std::string_view path_text) {
  while (path_text.starts_with('/')) path_text.remove_prefix(1);
  const std::string cut = path_separators_pattern().replace_all(path_text, "\n");
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= cut.size()) {
    const std::size_t end = std::min(cut.find('\n', start), cut.size());
    if (end > start) pieces.push_back(percent_decode(std::string_view(cut).substr(start, end - start)));
    start = end + 1;
  }
  return pieces;
}

std::string webhook_endpoint_url(const NotifyUrl& url) {
  std::string out = url.secure ? "https://" : "http://";
  out += percent_decode(url.host);
  if (url.port) out += fmt::format(":{}", *url.port);
  std::string path;
  // The path is rebuilt from the raw text with "%2F" kept encoded; full_path is the fallback when
  // that gives nothing.
  if (const auto match = url_shape_pattern().find(url.raw)) {
    const std::string path_text = path_group_of(*match);
    path = normalise_url_path(split_authority(path_text).second, url.raw, true);
  }
  if (!path.empty()) {
    out += path;
  } else if (url.full_path) {
    out += *url.full_path;
  }
  return out;
}

}  // namespace corvanta
