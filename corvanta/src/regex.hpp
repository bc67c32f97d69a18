// Regular expressions over outside input: a thin value over RE2, which runs in time linear in
// the text, whatever the pattern. RE2 itself stays inside regex.cpp. A compiled `Regex` is
// immutable and may be used from any thread at once. Patterns use RE2's syntax: named groups
// `(?P<name>...)`, the inline flag `(?i)`, no back-references.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The groups of one match: index 0 is the whole match; a group that took no part is absent.
struct RegexMatch {
  std::vector<std::optional<std::string_view>> groups;

  std::optional<std::string_view> group(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= groups.size()) return std::nullopt;
    return groups[static_cast<std::size_t>(index)];
  }
};

class Regex {
 public:
  enum class Anchor { None, Start, Both };

  // Compiles a pattern; the error is the engine's text.
  [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern);
  // For the library's constant patterns: failing to compile one is a bug and stops the program.
  static Regex fixed(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  [[nodiscard]] bool is_match(std::string_view text, Anchor anchor = Anchor::None) const;
  // The first match, leftmost; with an anchor it must start at the text's start (and end at its end).
  [[nodiscard]] std::optional<RegexMatch> find(std::string_view text, Anchor anchor = Anchor::None) const;
  // Replaces every non-overlapping match; `rewrite` may name groups as \1 ... \9.
  [[nodiscard]] std::string replace_all(std::string_view text, std::string_view rewrite) const;
  // The index of a named group, or -1.
  [[nodiscard]] int group_index(std::string_view name) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta
