// The router's path matcher: templates of fixed words and named parameters ("/word", "/{name}"),
// each parameter exactly one non-empty segment. A fixed word beats a parameter at the same place;
// when the fixed word leads nowhere further on, the parameter is tried. Matching is on the raw
// (still percent-encoded) path: parameters are decoded afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

struct RawParameter {
  std::string_view name;   // the template's name, alive as long as the matcher
  std::string_view value;  // the raw segment, a view into the matched path
};

struct PathMatch {
  std::size_t index = 0;  // what `insert` was given
  std::vector<RawParameter> parameters;
};

class PathMatcher {
 public:
  PathMatcher();
  ~PathMatcher();
  PathMatcher(PathMatcher&&) noexcept;
  PathMatcher& operator=(PathMatcher&&) noexcept;

  // Adds a template with its index; false when the template is malformed or its shape is taken.
  bool insert(std::string_view path_template, std::size_t index);

  // The template that `path` matches, or nothing. A path that does not begin with "/" matches
  // nothing.
  [[nodiscard]] std::optional<PathMatch> match(std::string_view path) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

// Percent-decodes `text`; nothing when a "%" is not followed by two hexadecimal digits.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quarrytide
