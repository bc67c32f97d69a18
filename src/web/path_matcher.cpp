/*
 * Matches request paths against templates kept in a tree of Nodes, one level per segment. insert
 * walks or grows the tree and records the template's index at the last node. match splits the path
 * and searches the tree with backtracking. Both use split_path, so templates and paths are cut
 * into segments the same way. percent_decode is separate and applies to parameter values after
 * matching.
 */
#include "web/path_matcher.hpp"

#include <map>

namespace quarrytide {

struct PathMatcher::Node {
  // The transparent comparator lets find look up a string_view segment without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> words;
  std::unique_ptr<Node> parameter;
  std::string parameter_name;  // of `parameter`
  // Set only where a whole template ends. A node passed through on the way to a longer template
  // has none.
  std::optional<std::size_t> index;
};

namespace {

// The segments of a path that begins with "/": "/" alone has none.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  // Segments are cut at every slash: "/runs/7" gives "runs" and "7", and "/a//b/" gives "a", "",
  // "b" and "". Empty segments never match, since words are non-empty and a parameter needs a
  // non-empty segment.
  if (path.size() == 1) return segments;
  std::size_t start = 1;
  for (;;) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

bool find(const auto& node, const std::vector<std::string_view>& segments, std::size_t at,
          std::vector<RawParameter>& parameters, std::size_t& index) {
  // At the end of the segments, a match needs a template ending exactly at this node.
  if (at == segments.size()) {
    if (!node.index) return false;
    index = *node.index;
    return true;
  }
  const auto segment = segments[at];
  if (const auto word = node.words.find(segment); word != node.words.end()) {
    if (find(*word->second, segments, at + 1, parameters, index)) return true;
  }
  // The parameter is tried only after the fixed word has failed. Its pushed value is popped again
  // if that branch fails too, so parameters ends up holding only the winning path's values.
  if (node.parameter && !segment.empty()) {
    parameters.push_back({node.parameter_name, segment});
    if (find(*node.parameter, segments, at + 1, parameters, index)) return true;
    parameters.pop_back();
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PathMatcher::PathMatcher() : root_(std::make_unique<Node>()) {}
PathMatcher::~PathMatcher() = default;
PathMatcher::PathMatcher(PathMatcher&&) noexcept = default;
PathMatcher& PathMatcher::operator=(PathMatcher&&) noexcept = default;

bool PathMatcher::insert(std::string_view path_template, std::size_t index) {
  const auto segments = split_path(path_template);
  if (!segments) return false;
  Node* node = root_.get();
  for (const auto segment : *segments) {
    // A segment counts as a parameter only when it is wholly wrapped in braces. Any other brace in
    // a segment makes the template malformed.
    if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
      const auto name = segment.substr(1, segment.size() - 2);
      if (name.empty()) return false;
      if (!node->parameter) {
        node->parameter = std::make_unique<Node>();
        node->parameter_name = std::string(name);
      } else if (node->parameter_name != name) {
        return false;
      }
      node = node->parameter.get();
    } else {
      if (segment.empty() || segment.find_first_of("{}") != std::string_view::npos) return false;
      auto& child = node->words[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  // A template inserted a second time, such as "/x/{a}" twice, ends on a node that already has an
  // index and is refused.
  if (node->index) return false;
  node->index = index;
  return true;
}

std::optional<PathMatch> PathMatcher::match(std::string_view path) const {
  const auto segments = split_path(path);
  if (!segments) return std::nullopt;
  PathMatch found;
  if (!find(*root_, *segments, 0, found.parameters, found.index)) return std::nullopt;
  return found;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the percent sign: "%2F" gives "/", while a trailing "%2" fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Any byte can come out here, a zero byte included; the result's encoding is not checked.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace quarrytide
