/*
 * Hides the password in repository URLs, both for a single location and wherever configured
 * locations appear inside a free text. `mask_locations_in` uses `mask_location` twice. First it
 * keeps only the locations that masking would change. Then it replaces each occurrence of them
 * with the masked form, longest first, so a shorter variant cannot split a longer location before
 * that one is found.
 */
#include "health/masked_location.hpp"

#include <algorithm>
#include <vector>

namespace quarrytide {

std::string mask_location(std::string_view location) {
  // Only text after a "://" can hold user information. Any location without one is returned as it
  // was.
  const auto separator = location.find("://");
  if (separator == std::string_view::npos) return std::string(location);
  const std::string_view scheme = location.substr(0, separator);
  const std::string_view rest = location.substr(separator + 3);
  const auto at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string(location);
  const std::string_view user_information = rest.substr(0, at);
  const std::string_view user = user_information.substr(0, user_information.find(':'));
  std::string shown;
  shown.reserve(location.size());
  shown.append(scheme).append("://").append(user).append(":***@").append(rest.substr(at + 1));
  return shown;
}

std::string mask_locations_in(std::string_view text, std::span<const std::string> locations) {
  std::vector<std::string_view> secret;
  for (const std::string_view location : locations) {
    // Empty locations are skipped, and so are locations that masking leaves unchanged, since they
    // have nothing to hide.
    if (location.empty() || mask_location(location) == location) continue;
    secret.push_back(location);
    // A backend prefix ("rest:", "opendal:") may be left out where the URL is quoted.
    const auto scheme_end = location.find("://");
    const auto prefix_end = location.substr(0, scheme_end).rfind(':');
    if (prefix_end != std::string_view::npos) secret.push_back(location.substr(prefix_end + 1));
  }
  // Longest first: the prefixed form is masked before the bare URL. Once masked, the prefixed
  // occurrence no longer contains the password, so the bare pass cannot match inside it.
  std::ranges::sort(secret, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string result(text);
  for (std::string_view location : secret) {
    const std::string masked = mask_location(location);
    // The search resumes after the inserted masked text. This skips what was just written instead
    // of scanning it again.
    for (auto found = result.find(location); found != std::string::npos;
         found = result.find(location, found + masked.size())) {
      result.replace(found, location.size(), masked);
    }
  }
  return result;
}

}  // namespace quarrytide
