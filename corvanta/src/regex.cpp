/*
 * Wraps RE2 behind a private Impl so callers never include RE2 headers. compile reports a bad
 * pattern as error text, while fixed aborts on one, which suits only patterns written into the
 * program. Matching helpers convert between string views and RE2's pieces and map the local anchor
 * choice to RE2's.
 */
#include "regex.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace corvanta {

struct Regex::Impl {
  // RE2 is built from the view's bytes, so the pattern need not be null-terminated.
  explicit Impl(std::string_view pattern) : re2(re2::StringPiece(pattern.data(), pattern.size()), options()) {}

  static RE2::Options options() {
    RE2::Options options;
    // RE2's own error logging is off; the error reaches callers through compile instead.
    options.set_log_errors(false);
    return options;
  }

  RE2 re2;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
// Defaulted here, where Impl is complete, as the unique_ptr member requires.
Regex::~Regex() = default;

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto impl = std::make_unique<Impl>(pattern);
  // The RE2 object always exists; ok() is what tells whether the pattern compiled.
  if (!impl->re2.ok()) return std::unexpected(impl->re2.error());
  return Regex(std::move(impl));
}

Regex Regex::fixed(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled) {
    std::fprintf(stderr, "corvanta: constant pattern does not compile: %s\n", compiled.error().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

namespace {
RE2::Anchor re2_anchor(Regex::Anchor anchor) {
  switch (anchor) {
    case Regex::Anchor::Start: return RE2::ANCHOR_START;
    case Regex::Anchor::Both: return RE2::ANCHOR_BOTH;
    case Regex::Anchor::None: break;
  }
  // None and any unlisted value mean unanchored.
  return RE2::UNANCHORED;
}
}  // namespace

bool Regex::is_match(std::string_view text, Anchor anchor) const {
  const re2::StringPiece input(text.data(), text.size());
  // Asking for no submatches gives RE2 the cheapest form of the match.
  return impl_->re2.Match(input, 0, input.size(), re2_anchor(anchor), nullptr, 0);
}

std::optional<RegexMatch> Regex::find(std::string_view text, Anchor anchor) const {
  // One more than the capturing groups, because group 0 is the whole match.
  const int count = impl_->re2.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(count));
  const re2::StringPiece input(text.data(), text.size());
  if (!impl_->re2.Match(input, 0, input.size(), re2_anchor(anchor), pieces.data(), count)) {
    return std::nullopt;
  }
  RegexMatch match;
  match.groups.reserve(pieces.size());
  for (const auto& piece : pieces) {
    // A group that took no part in the match has null data and becomes nullopt, unlike a group
    // that matched empty text.
    if (piece.data() == nullptr) {
      match.groups.emplace_back(std::nullopt);
    } else {
      // The views point into `text`, which must outlive the match.
      match.groups.emplace_back(std::string_view(piece.data(), piece.size()));
    }
  }
  return match;
}

std::string Regex::replace_all(std::string_view text, std::string_view rewrite) const {
  std::string out(text);
  // The rewrite uses RE2's replacement syntax and is applied to every non-overlapping match in the
  // copy.
  RE2::GlobalReplace(&out, impl_->re2, re2::StringPiece(rewrite.data(), rewrite.size()));
  return out;
}

int Regex::group_index(std::string_view name) const {
  const auto& names = impl_->re2.NamedCapturingGroups();
  const auto found = names.find(std::string(name));
  // An unknown name gives -1; a found index addresses `groups` in a match from find.
  return found == names.end() ? -1 : found->second;
}

}  // namespace corvanta
