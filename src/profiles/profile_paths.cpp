/*
 * Builds both path forms from string work and file-system probes: `resolve_path` normalises
 * lexically first, then tries ever shorter prefixes with fs::canonical and rejoins the unresolved
 * tail, recursing only through dangling symbolic links.
 */
#include "profiles/profile_paths.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarrytide {

namespace fs = std::filesystem;

// Example "a/../../b": "a" is pushed, the first ".." pops it, and the second has nothing to cancel
// in a relative path, so it is kept, giving "../b".
fs::path normalize_path_lexically(const fs::path& path) {
  const std::string& text = path.native();
  const bool rooted = text.starts_with('/');
  std::vector<std::string_view> components;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    components.push_back(component);
  }
  std::string normal = rooted ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) normal += '/';
    normal += components[i];
  }
  return normal;
}

fs::path resolve_path(const fs::path& path, int link_limit) {
  const fs::path lexical = normalize_path_lexically(path);
  const std::vector<fs::path> components(lexical.begin(), lexical.end());
  // Components of "/srv/new/repo" are "/", "srv", "new" and "repo". With only /srv existing, the
  // prefixes of four and three components fail and the two-component prefix gives canonical /srv
  // plus "new/repo". The canonical form is absolute, so a relative input comes back absolute once
  // any prefix exists.
  for (std::size_t kept = components.size(); kept > 0; --kept) {
    fs::path ancestor;
    fs::path below;
    for (std::size_t i = 0; i < components.size(); ++i) (i < kept ? ancestor : below) /= components[i];
    std::error_code error;
    const fs::path canonical = fs::canonical(ancestor, error);
    if (!error) return below.empty() ? canonical : canonical / below;
    // Canonicalising fails on a dangling link, so the link is read instead. Each followed link
    // spends one of `link_limit`, which stops a cycle of links. A link that cannot be read falls
    // through to the next shorter prefix.
    if (link_limit > 0 && fs::is_symlink(fs::symlink_status(ancestor, error))) {
      const fs::path target = fs::read_symlink(ancestor, error);
      if (!error) {
        // An absolute target replaces the link's folder in the join.
        const fs::path resolved = resolve_path(ancestor.parent_path() / target, link_limit - 1);
        return below.empty() ? resolved : resolved / below;
      }
    }
  }
  return lexical;
}

}  // namespace quarrytide
