/*
 * Finds a URL's user information once and uses it both to mask the password and to drop it.
 * user_information splits a location at the first "://" and the last "@" after it, and the user
 * part at the first ":" between them. Each function returns its input unchanged when that split
 * fails. mask_locations_in masks the listed locations first, then any other URL as
 * mask_url_passwords does.
 */
#include "base/url_credentials.hpp"

#include <algorithm>
#include <vector>

namespace quarrytide {

namespace {

// "scheme://" + user [":" password] "@" + host and the rest.
struct UserInformation {
  std::string_view head;
  std::string_view user;
  std::optional<std::string_view> password;
  std::string_view host;
};

std::optional<UserInformation> user_information(std::string_view location) {
  const auto separator = location.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view rest = location.substr(separator + 3);
  const auto at = rest.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view information = rest.substr(0, at);
  const auto colon = information.find(':');
  // head keeps everything through "://", so a backend prefix such as "rest:" stays in place; host
  // is everything after the "@".
  UserInformation parts{location.substr(0, separator + 3), information.substr(0, colon), std::nullopt,
                        rest.substr(at + 1)};
  if (colon != std::string_view::npos) parts.password = information.substr(colon + 1);
  return parts;
}

}  // namespace

std::string mask_location(std::string_view location) {
  const auto parts = user_information(location);
  if (!parts) return std::string(location);
  std::string shown;
  shown.reserve(location.size());
  shown.append(parts->head).append(parts->user).append(":***@").append(parts->host);
  return shown;
}

std::string without_url_password(std::string_view location) {
  const auto parts = user_information(location);
  if (!parts || !parts->password) return std::string(location);
  std::string kept;
  kept.reserve(location.size());
  kept.append(parts->head).append(parts->user).append("@").append(parts->host);
  return kept;
}

std::string mask_locations_in(std::string_view text, std::span<const std::string> locations) {
  std::vector<std::string_view> secret;
  for (const std::string_view location : locations) {
    // Locations that masking leaves unchanged have nothing to hide and are skipped.
    if (location.empty() || mask_location(location) == location) continue;
    secret.push_back(location);
    // A backend prefix ("rest:", "opendal:") may be left out where the URL is quoted.
    const auto scheme_end = location.find("://");
    const auto prefix_end = location.substr(0, scheme_end).rfind(':');
    if (prefix_end != std::string_view::npos) secret.push_back(location.substr(prefix_end + 1));
  }
  // Longest first, so a location contained in a longer one is not replaced inside the longer one
  // before that one is matched.
  std::ranges::sort(secret, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string result(text);
  for (std::string_view location : secret) {
    const std::string masked = mask_location(location);
    for (auto found = result.find(location); found != std::string::npos;
         found = result.find(location, found + masked.size())) {
      result.replace(found, location.size(), masked);
    }
  }
  // URLs that are already masked come through unchanged, since masking "u:***@h" gives the same
  // text.
  return mask_url_passwords(result);
}

std::string mask_url_passwords(std::string_view text) {
  constexpr std::string_view separator = "://";
  constexpr std::string_view url_end = " \t\n\v\f\r\"'`";
  std::string result;
  std::size_t copied = 0;
  // Text up to each "://" is copied as is, and mask_location sees only the part from "://" on.
  // That part still splits, because its separator is at its start.
  for (auto found = text.find(separator); found != std::string_view::npos; found = text.find(separator, copied)) {
    auto end = text.find_first_of(url_end, found + separator.size());
    if (end == std::string_view::npos) end = text.size();
    result.append(text.substr(copied, found - copied)).append(mask_location(text.substr(found, end - found)));
    copied = end;
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace quarrytide
