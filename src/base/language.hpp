// Language identifiers (language, script, region and variant subtags), their negotiation against
// the languages the catalogs provide, and the readers of the texts that name languages: the
// locale variables and the HTTP `accept-language` header. Pure values and functions, safe from
// any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

class LanguageIdentifier {
 public:
  // Reads subtags separated by "-" or "_": a language of 2, 3 or 5 to 8 letters ("und" for none),
  // then an optional script (4 letters), region (2 letters or 3 digits) and variants (5 to 8
  // letters or digits, or 4 starting with a digit). Subtags come out in their canonical case;
  // variants are sorted with repeats removed. Nothing when the text is not such an identifier.
  [[nodiscard]] static std::optional<LanguageIdentifier> parse(std::string_view text);

  // The language subtag ("und" when none), then the script, region and variants present, each
  // after "-".
  std::string text() const;

  const std::string& language() const { return language_; }  // empty for "und"
  const std::string& script() const { return script_; }
  const std::string& region() const { return region_; }
  const std::vector<std::string>& variants() const { return variants_; }

  // Whether the two identifiers agree, where an absent subtag of a side taken as a range matches
  // any subtag of the other.
  bool matches(const LanguageIdentifier& other, bool self_as_range, bool other_as_range) const;

  // Fills absent language, script and region subtags with their likely values; true when a
  // subtag was added. Only the likely subtags that lead to English or Italian are known.
  bool maximize();
  void clear_variants() { variants_.clear(); }
  void clear_region() { region_.clear(); }

  bool operator==(const LanguageIdentifier&) const = default;

 private:
  std::string language_;
  std::string script_;
  std::string region_;
  std::vector<std::string> variants_;
};

enum class NegotiationStrategy {
  Filtering,  // every available language that matches some requested one, by preference
  Lookup,     // the single best match
};

// The available languages that match the requested ones, best first; `default_language` is
// appended when missing (filtering) or given when nothing matched (lookup).
std::vector<LanguageIdentifier> negotiate_languages(std::span<const LanguageIdentifier> requested,
                                                    std::span<const LanguageIdentifier> available,
                                                    const LanguageIdentifier& default_language,
                                                    NegotiationStrategy strategy);

// The language identifiers of a locale variable's value: its ":"-separated pieces, each cut at
// the first "." or "@", with "_" read as "-"; empty pieces, "C", "POSIX" and pieces that are not
// identifiers are skipped.
std::vector<LanguageIdentifier> normalise_language_tag(std::string_view text);

// The languages of an `accept-language` header value, most preferred first: ordered by their
// q-values (1 when absent), ties in header order; "*", q=0 entries and unreadable entries are
// left out.
std::vector<LanguageIdentifier> parse_accept_language(std::string_view header);

}  // namespace quarrytide
