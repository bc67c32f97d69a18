// Semantic versions (Semantic Versioning 2.0.0): rustic's version and the program's releases.
// Parsing is strict: three numeric parts without leading zeros, an optional "-" pre-release and
// an optional "+" build metadata.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrytide {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when absent
  std::string build;        // empty when absent

  // Precedence as the standard orders it; build metadata does not count.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// "1.2.3", "1.2.3-beta.1+abc": the standard text, without a leading "v".
std::string display_semantic_version(const SemanticVersion& version);

}  // namespace quarrytide
