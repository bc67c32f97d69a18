#include "services/ntfy_native.hpp"

#include "regex.hpp"

namespace corvanta {

std::optional<std::string> ntfy_native_url(std::string_view text) {
  static const Regex pattern =
      Regex::fixed("(?i)^(?:http|https|ntfy|ntfys)://ntfy\\.sh(?P<topics>/[^?]+)?(?P<params>\\?.+)?\\n?$");
  const auto match = pattern.find(text);
  if (!match) return std::nullopt;
  std::string url = "ntfys://";
  url += match->group(pattern.group_index("topics")).value_or("");
  if (const auto params = match->group(pattern.group_index("params"))) {
    url += *params;
    url += "&mode=cloud";
  } else {
    url += "?mode=cloud";
  }
  return url;
}

}  // namespace corvanta
