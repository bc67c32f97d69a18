#include "rustic/bin.hpp"

#include <fmt/core.h>

#include <vector>

#include "i18n.hpp"
#include "version.hpp"

namespace quarrytide {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<SemanticVersion> tested_rustic_version() {
  static const std::optional<SemanticVersion> tested =
      parse_semantic_version(strip_leading_v(tested_rustic_version_text));
  return tested;
}

std::optional<SemanticVersion> rustic_version_probe(std::string_view output) {
  std::string_view last;
  size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && is_white_space(output[i])) ++i;
    size_t start = i;
    while (i < output.size() && !is_white_space(output[i])) ++i;
    if (i > start) last = output.substr(start, i - start);
  }
  if (last.empty()) return std::nullopt;
  return parse_semantic_version(strip_leading_v(last));
}

RusticVersionFit judge_rustic_version(const SemanticVersion& found, const SemanticVersion& tested) {
  auto order = std::pair(found.major, found.minor) <=> std::pair(tested.major, tested.minor);
  if (order < 0) return RusticVersionFit::TooOld;
  if (order > 0) return RusticVersionFit::Untested;
  return RusticVersionFit::Tested;
}

std::string display_rustic_untested(const SemanticVersion& found) {
  SemanticVersion tested = tested_rustic_version().value_or(SemanticVersion{});
  return message_text_with_args("rustic-untested", {{"found", display_semantic_version(found)},
                                                    {"tested", fmt::format("{}.{}", tested.major, tested.minor)}});
}

}  // namespace quarrytide
