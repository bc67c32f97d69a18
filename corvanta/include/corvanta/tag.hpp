// A target's tag: a name with an optional priority before it and an optional retry count after
// it, written "priority:name:retry" with both numbers optional ("alerts", "2:alerts:5").
// Selection, priority tiers and retry overrides are the senders' business; this is the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

struct Tag {
  std::string name;  // lower-cased
  std::optional<std::uint64_t> priority;
  std::optional<std::uint64_t> retry;

  friend bool operator==(const Tag&, const Tag&) = default;
};

// Never fails: a text outside the syntax becomes a tag named by the whole trimmed text.
[[nodiscard]] Tag parse_tag(std::string_view text);

}  // namespace corvanta
