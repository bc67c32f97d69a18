/*
 * Matches user ids, room ids and room aliases against case-insensitive patterns anchored at both
 * ends, splitting each into its local part and an optional server. It also gives the server part
 * of a user id and the percent-encoding of a request path segment.
 */
#include "services/matrix/identifiers.hpp"

#include "regex.hpp"
#include <corvanta/url.hpp>

namespace corvanta::matrix {

namespace {

// A text that fails the pattern gives none. The server stays none when group 2 did not take part;
// for example "@bob" gives local "bob" and no server.
std::optional<MatrixId> match_id(const Regex& pattern, std::string_view text) {
  const auto match = pattern.find(text, Regex::Anchor::Both);
  if (!match) return std::nullopt;
  MatrixId id{std::string(match->group(1).value_or("")), std::nullopt};
  if (const auto server = match->group(2)) id.server = std::string(*server);
  return id;
}

}  // namespace

std::optional<MatrixId> match_user_id(std::string_view text) {
  static const Regex pattern =
      Regex::fixed(R"((?i)^\s*(?:@|%40)([A-Za-z0-9._=+/-]+)(?:(?::|%3A)([A-Za-z0-9.-]+))?\s*$)");
  return match_id(pattern, text);
}

std::optional<MatrixId> match_room_id(std::string_view text) {
  static const Regex pattern =
      Regex::fixed(R"((?i)^\s*(?:!|&#33;|%21)([A-Za-z0-9._=-]+)(?:(?::|%3A)([A-Za-z0-9.-]+))?\s*$)");
  return match_id(pattern, text);
}

// The leading mark is optional here, so a bare "room:example.org" matches as an alias too.
std::optional<MatrixId> match_room_alias(std::string_view text) {
  static const Regex pattern =
      Regex::fixed(R"((?i)^\s*(?:#|%23)?([A-Za-z0-9._=-]+)(?:(?::|%3A)([A-Za-z0-9.-]+))?\s*$)");
  return match_id(pattern, text);
}

// Only the first colon splits, so "@a:b:8448" gives "b:8448".
std::optional<std::string> server_name_of(std::string_view user_id) {
  const std::size_t colon = user_id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(user_id.substr(colon + 1));
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  percent_encode_into(out, text, "/", false);
  return out;
}

}  // namespace corvanta::matrix
