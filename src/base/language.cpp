/*
 * Parses language tags into LanguageIdentifier values in one normalised form (lower-case language
 * and variants, title-case script, upper-case region, variants sorted without repeats) and
 * compares them, with empty subtags acting as wildcards on a side taken as a range.
 * negotiate_languages matches requested identifiers against available ones in passes from exact to
 * loose, either filtering or lookup. Two readers produce requested lists: one from POSIX locale
 * values such as LANGUAGE or LANG, one from an HTTP Accept-Language header ordered by q-value.
 * maximize knows likely subtags only for English and Italian.
 */
#include "base/language.hpp"

#include <algorithm>
#include <utility>

#include "base/utf8_text.hpp"

namespace quarrytide {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || is_ascii_digit(c); }

bool all_of(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string title(std::string_view text) {
  std::string out = ascii_lower(text);
  if (!out.empty()) out[0] = upper(out.substr(0, 1))[0];
  return out;
}

// Two to three or five to eight letters; four letters is left to the script subtag.
bool is_language_subtag(std::string_view s) {
  return s.size() >= 2 && s.size() <= 8 && s.size() != 4 && all_of(s, is_alpha);
}
bool is_script_subtag(std::string_view s) { return s.size() == 4 && all_of(s, is_alpha); }
bool is_region_subtag(std::string_view s) {
  // Two letters or three digits, as in "IT" or "419".
  return (s.size() == 2 && all_of(s, is_alpha)) || (s.size() == 3 && all_of(s, is_ascii_digit));
}
// Five to eight letters or digits, or four when the first is a digit.
bool is_variant_subtag(std::string_view s) {
  if (!all_of(s, is_alnum)) return false;
  return (s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && is_ascii_digit(s[0]));
}

std::string_view trim(std::string_view text) {
  // Only spaces and tabs count, the white space Accept-Language allows around its parts.
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Always yields at least one piece: an empty text gives one empty piece, and "a::b" gives "a", "",
// "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// A side taken as a range matches anything where its subtag is empty; otherwise the two must be
// equal.
bool subtag_matches(const std::string& a, const std::string& b, bool a_as_range, bool b_as_range) {
  return (a_as_range && a.empty()) || (b_as_range && b.empty()) || a == b;
}

// A q-value as RFC 9110 writes it, in thousandths: "0", "0.5", "1", "1.000".
std::optional<int> parse_quality(std::string_view text) {
  // At most three decimals and no value above 1: "0.5" gives 500 and "0." gives 0, while "1.5" and
  // "0.1234" fail.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  text.remove_prefix(1);
  if (text.empty()) return whole * 1000;
  if (text[0] != '.' || text.size() > 4) return std::nullopt;
  int thousandths = 0;
  int scale = 100;
  for (char c : text.substr(1)) {
    if (!is_ascii_digit(c)) return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  // A 1 allows only zero decimals, so "1.000" gives 1000 but "1.001" fails.
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

}  // namespace

std::optional<LanguageIdentifier> LanguageIdentifier::parse(std::string_view text) {
  std::string joined(text);
  // Underscores become hyphens so POSIX forms such as it_IT parse like it-IT.
  std::replace(joined.begin(), joined.end(), '_', '-');
  auto subtags = split(joined, '-');
  // split always gives a first piece, so subtags[0] exists even for empty text, which then fails
  // here.
  if (!is_language_subtag(subtags[0])) return std::nullopt;
  LanguageIdentifier id;
  id.language_ = ascii_lower(subtags[0]);
  // und is kept as an empty language, which a range side treats as a wildcard and `text` writes
  // back as und.
  if (id.language_ == "und") id.language_.clear();
  int position = 1;  // 1: a script may follow, 2: a region may, 3: only variants may
  for (auto subtag : std::span(subtags).subspan(1)) {
    // Subtags must come in order: "EN_latn_us" gives en-Latn-US, while a script after a region,
    // the empty piece of a trailing hyphen or a one-letter extension fails the whole tag.
    if (position <= 1 && is_script_subtag(subtag)) {
      id.script_ = title(subtag);
      position = 2;
    } else if (position <= 2 && is_region_subtag(subtag)) {
      id.region_ = upper(subtag);
      position = 3;
    } else if (is_variant_subtag(subtag)) {
      id.variants_.push_back(ascii_lower(subtag));
      position = 3;
    } else {
      return std::nullopt;
    }
  }
  // Sorting and removing repeats makes the variant list comparison in `matches` independent of
  // order.
  std::sort(id.variants_.begin(), id.variants_.end());
  id.variants_.erase(std::unique(id.variants_.begin(), id.variants_.end()), id.variants_.end());
  return id;
}

// Writes the empty language as und, then script, region and variants in that order.
std::string LanguageIdentifier::text() const {
  std::string out = language_.empty() ? "und" : language_;
  for (const std::string* part : {&script_, &region_}) {
    if (!part->empty()) out += "-" + *part;
  }
  for (const auto& variant : variants_) out += "-" + variant;
  return out;
}

bool LanguageIdentifier::matches(const LanguageIdentifier& other, bool self_as_range,
                                 bool other_as_range) const {
  // Variants compare as one list: a range side with no variants matches any list, otherwise the
  // lists must be equal.
  bool variants_match = (self_as_range && variants_.empty()) ||
                        (other_as_range && other.variants_.empty()) || variants_ == other.variants_;
  return subtag_matches(language_, other.language_, self_as_range, other_as_range) &&
         subtag_matches(script_, other.script_, self_as_range, other_as_range) &&
         subtag_matches(region_, other.region_, self_as_range, other_as_range) && variants_match;
}

bool LanguageIdentifier::maximize() {
  // Only Latin-script or scriptless tags are filled; any other script leaves the tag as it is and
  // reports nothing added.
  if (!script_.empty() && script_ != "Latn") return false;
  std::string language = language_;
  // An und language is inferred from the region: none or US gives en; IT, SM or VA gives it.
  if (language.empty()) {
    if (region_.empty() || region_ == "US") {
      language = "en";
    } else if (region_ == "IT" || region_ == "SM" || region_ == "VA") {
      language = "it";
    } else {
      return false;
    }
  }
  std::string region;
  // Only English and Italian have a likely region; any other language returns false before the tag
  // is changed.
  if (language == "en") {
    region = "US";
  } else if (language == "it") {
    region = "IT";
  } else {
    return false;
  }
  // it becomes it-Latn-IT and returns true; und-SM becomes it-Latn-SM; en-Latn-GB is unchanged and
  // returns false.
  bool added = language_.empty() || script_.empty() || region_.empty();
  language_ = language;
  script_ = "Latn";
  if (region_.empty()) region_ = region;
  return added;
}

std::vector<LanguageIdentifier> negotiate_languages(std::span<const LanguageIdentifier> requested,
                                                    std::span<const LanguageIdentifier> available,
                                                    const LanguageIdentifier& default_language,
                                                    NegotiationStrategy strategy) {
  std::vector<LanguageIdentifier> supported;
  // Each match is moved out of `left`, so no available language is supported twice even when
  // several requests match it.
  std::vector<LanguageIdentifier> left(available.begin(), available.end());
  bool lookup = strategy == NegotiationStrategy::Lookup;

  // Moves every left language that matches `wanted` (only the first when looking up) over to
  // the supported ones; true when one did.
  auto take_matches = [&](const LanguageIdentifier& wanted, bool available_as_range, bool wanted_as_range) {
    bool found = false;
    for (auto it = left.begin(); it != left.end();) {
      // With lookup, matches after the first are skipped, so at most one language moves per call.
      if (!(lookup && found) && it->matches(wanted, available_as_range, wanted_as_range)) {
        supported.push_back(std::move(*it));
        it = left.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  };

  // The passes go from the exact match to ever looser ones, as the catalog negotiation of the
  // Fluent tools does; filtering keeps what every pass finds, lookup stops at the first find.
  auto negotiate_one = [&](LanguageIdentifier wanted) {
    auto done = [&](bool available_as_range, bool wanted_as_range) {
      // Under filtering this is always false, so every pass runs for every request and gathers all
      // matches.
      return take_matches(wanted, available_as_range, wanted_as_range) && lookup;
    };
    // For a request it-CH with it available, the exact pass fails and the second takes it, since
    // the available tag's empty script and region act as wildcards.
    if (done(false, false) || done(true, false)) return true;
    if (wanted.maximize() && done(true, false)) return true;
    wanted.clear_variants();
    if (done(true, true)) return true;
    wanted.clear_region();
    // With the region cleared, maximize supplies the likely one, so a request en-GB takes an
    // available en-US here.
    if (wanted.maximize() && done(true, false)) return true;
    wanted.clear_region();
    // The last pass lets the request's cleared region act as a wildcard too, so a request fr-FR,
    // which maximize cannot fill, still takes an available fr-CA.
    return done(true, true);
  };
  for (const auto& wanted : requested) {
    // Lookup stops at the first request that found something; under filtering negotiate_one always
    // returns false, so all requests are tried.
    if (negotiate_one(wanted)) break;
  }

  // Lookup returns exactly one language, the match or the default; filtering appends the default
  // at the end unless a pass already took it.
  if (lookup) {
    if (supported.empty()) supported.push_back(default_language);
  } else if (std::find(supported.begin(), supported.end(), default_language) == supported.end()) {
    supported.push_back(default_language);
  }
  return supported;
}

std::vector<LanguageIdentifier> normalise_language_tag(std::string_view text) {
  std::vector<LanguageIdentifier> out;
  // Splits a colon-separated LANGUAGE list and cuts each piece's codeset and modifier, so
  // "it_IT.UTF-8@euro:en" gives it-IT then en; empty, C, POSIX and unparsable pieces are dropped.
  for (auto piece : split(text, ':')) {
    piece = piece.substr(0, piece.find_first_of(".@"));
    if (piece.empty() || piece == "C" || piece == "POSIX") continue;
    if (auto id = LanguageIdentifier::parse(piece)) out.push_back(std::move(*id));
  }
  return out;
}

std::vector<LanguageIdentifier> parse_accept_language(std::string_view header) {
  struct Entry {
    int quality;
    LanguageIdentifier language;
  };
  std::vector<Entry> entries;
  // Each comma item is a tag with optional parameters after semicolons; only q, in either case, is
  // read, and a later q overrides an earlier one.
  for (auto item : split(header, ',')) {
    auto parts = split(item, ';');
    auto tag = trim(parts[0]);
    std::optional<int> quality = 1000;
    for (auto parameter : std::span(parts).subspan(1)) {
      parameter = trim(parameter);
      if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
        quality = parse_quality(parameter.substr(2));
      }
    }
    // An item with a malformed q, q=0, an empty tag or the wildcard * is dropped, as is a tag that
    // parse rejects.
    if (!quality || *quality == 0 || tag.empty() || tag == "*") continue;
    if (auto id = LanguageIdentifier::parse(tag)) entries.push_back({*quality, std::move(*id)});
  }
  // The stable sort keeps header order among equal q-values: "it;q=0.8, en-GB, fr;q=0" gives
  // en-GB, then it.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.quality > b.quality; });
  std::vector<LanguageIdentifier> out;
  for (auto& entry : entries) out.push_back(std::move(entry.language));
  return out;
}

}  // namespace quarrytide
