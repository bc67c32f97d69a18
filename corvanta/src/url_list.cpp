/*
 * Splits a block of text into URL pieces, turns each piece into a delivery target by its scheme,
 * and checks such lists while gathering the warnings each URL raises. split_url_list walks the
 * text one character at a time and asks piece_end whether a URL starts there and where it stops.
 * It stops at the end of the text, at a final line feed, or before separators that lead into
 * another scheme and "://"; when no piece is found it falls back to split_list_items.
 * build_target_from_text escapes "/#", reads the scheme and looks it up among built-in services,
 * then custom ones, and otherwise offers the text to each service's parse_native_url.
 * parse_url_list and check_url_list both call it once per piece.
 */
#include <corvanta/url_list.hpp>

#include <algorithm>
#include <map>
#include <memory>

#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

// Only url_scheme_of applies this limit; url_body_start accepts a letter-and-digit run of any
// length.
constexpr std::size_t max_scheme_length = 32;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

const Regex& separators_then_scheme_pattern() {
  // Anchored at the start of the remaining text: one to 32 whitespace, comma or semicolon
  // characters, then one to 32 letters or digits and "://". A match means the next URL begins
  // here, so the current piece ends before the separators.
  static const Regex pattern = Regex::fixed("(?i)^[\\s,;]{1,32}[a-z0-9]{1,32}?://");
  return pattern;
}

// Where the URL body starts when `text` begins with letters or digits and "://" (the shape
// "(?i)^[a-z0-9]+?://.*?$" asks of a piece); npos otherwise.
std::size_t url_body_start(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && is_ascii_alnum(text[run])) ++run;
  if (run == 0 || text.substr(run, 3) != "://") return std::string_view::npos;
  return run + 3;
}

std::size_t next_character_start(std::string_view text, std::size_t position) {
  // Steps over one whole character as decode_utf8_at measures it, so the scan never lands inside a
  // multibyte sequence.
  return position + decode_utf8_at(text, position).length;
}

// The end of the piece that starts at `start`, or npos when no URL starts there.
std::size_t piece_end(std::string_view text, std::size_t start) {
  // body is counted from start, not from the beginning of text.
  const std::size_t body = url_body_start(text.substr(start));
  if (body == std::string_view::npos) return std::string_view::npos;
  // A piece holds no line feed, so its end lies before the first one.
  const std::size_t line_end = std::min(text.find('\n', start + body), text.size());
  for (std::size_t end = start + body; end <= line_end; end = next_character_start(text, end)) {
    const std::string_view rest = text.substr(end);
    // A line feed counts as a stop only when it is the last byte, or when the separator pattern
    // takes it as whitespace before another scheme.
    if (rest.empty() || rest == "\n" || separators_then_scheme_pattern().is_match(rest)) return end;
    // Stops the walk at the end of the text instead of decoding a character past it.
    if (end == text.size()) break;
  }
  return std::string_view::npos;
}

std::string escape_fragment_marks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '#') {
      out += "/%23";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Built once, on first use. Keys are lowercased schemes. When two built-in services list the same
// scheme, emplace keeps the first one.
const std::map<std::string, const ServiceDescriptor*, std::less<>>& scheme_index() {
  static const auto index = [] {
    std::map<std::string, const ServiceDescriptor*, std::less<>> built;
    for (const ServiceDescriptor& descriptor : builtin_services()) {
      for (std::string_view scheme : descriptor.schemes) built.emplace(ascii_lower(scheme), &descriptor);
    }
    return built;
  }();
  return index;
}

}  // namespace

std::vector<std::string> split_url_list(std::string_view text) {
  std::vector<std::string> pieces;
  if (!text.empty() && text.find("://") != std::string_view::npos) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = piece_end(text, start);
      if (end == std::string_view::npos) {
        start = next_character_start(text, start);
      } else {
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
      }
    }
  }
  if (pieces.empty()) pieces = split_list_items(text);
  return pieces;
}

std::optional<std::string> url_scheme_of(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && is_ascii_alnum(text[run])) ++run;
  if (run == 0 || run > max_scheme_length || text.substr(run, 3) != "://") return std::nullopt;
  return ascii_lower(text.substr(0, run));
}

const ServiceDescriptor* find_builtin_service(std::string_view scheme) {
  const auto& index = scheme_index();
  // Both the stored keys and the query are lowercased, so the lookup ignores ASCII case.
  const auto found = index.find(ascii_lower(scheme));
  return found == index.end() ? nullptr : found->second;
}

// A built-in service wins over a custom one with the same scheme. Custom entries without a
// descriptor are skipped, and among the others the first match in span order is taken.
const ServiceDescriptor* find_service_for_scheme(std::string_view scheme,
                                                 std::span<const CustomScheme> custom_schemes) {
  if (const ServiceDescriptor* builtin = find_builtin_service(scheme)) return builtin;
  for (const CustomScheme& custom : custom_schemes) {
    if (!custom.descriptor) continue;
    for (std::string_view candidate : custom.descriptor->schemes) {
      if (equals_ignoring_ascii_case(candidate, scheme)) return custom.descriptor.get();
    }
  }
  return nullptr;
}

std::expected<DeliveryTarget, Error> build_target_from_text(std::string_view original,
                                                            std::span<const CustomScheme> custom_schemes) {
  // The scheme is read from the escaped text, and the same escaped text is passed on to
  // build_target.
  const std::string text = escape_fragment_marks(original);
  const auto scheme = url_scheme_of(text);
  // The logged URL is redacted before it goes into the error.
  if (!scheme) return std::unexpected(Error::InvalidUrl{redact_url_for_log(text)});
  if (const ServiceDescriptor* descriptor = find_service_for_scheme(*scheme, custom_schemes)) {
    return build_target(text, *descriptor, custom_schemes);
  }
  std::vector<const ServiceDescriptor*> readers;
  for (const ServiceDescriptor& descriptor : builtin_services()) readers.push_back(&descriptor);
  for (const CustomScheme& custom : custom_schemes) {
    if (custom.descriptor) readers.push_back(custom.descriptor.get());
  }
  // Readers are tried with built-in services first, then custom ones. The first reader that
  // converts the text decides the outcome; its build_target result, success or error, is returned
  // without trying the rest.
  for (const ServiceDescriptor* reader : readers) {
    if (reader->parse_native_url == nullptr) continue;
    const auto converted = reader->parse_native_url(text);
    if (!converted) continue;
    const std::string native = escape_fragment_marks(*converted);
    // The converted URL is looked up by its own scheme. When that finds nothing, the reader that
    // produced it is used.
    const ServiceDescriptor* found = find_service_for_scheme(url_scheme_of(native).value_or(""), custom_schemes);
    return build_target(native, found != nullptr ? *found : *reader, custom_schemes);
  }
  // Reached only when no reader converted the text; carries the lowercased scheme.
  return std::unexpected(Error::UnknownScheme{*scheme});
}

// Appends to the caller's targets without clearing them, in piece order. Each failing piece adds
// one error, wrapped with the redacted piece text.
std::vector<Error> parse_url_list(std::vector<DeliveryTarget>& targets, std::span<const CustomScheme> custom_schemes,
                                  std::string_view text) {
  std::vector<Error> errors;
  for (const std::string& piece : split_url_list(text)) {
    auto target = build_target_from_text(piece, custom_schemes);
    if (target) {
      targets.push_back(std::move(*target));
    } else {
      errors.push_back(error_with_context(std::move(target).error(), redact_url_for_log(piece)));
    }
  }
  return errors;
}

// Produces one UrlCheck per piece. Gap text before a piece, and after the last one, adds one
// InvalidUrl check per list item, so checks follow the order of the text.
std::vector<UrlCheck> check_url_list(std::span<const CustomScheme> custom_schemes, std::string_view text) {
  std::vector<UrlCheck> checks;
  // Text between the URLs that is no URL itself ("ntfy//host" beside "json://host") is dropped by
  // the split; the check names it as an unusable URL in its place.
  const auto unusable_between = [&](std::string_view gap) {
    for (const std::string& item : split_list_items(gap)) {
      checks.push_back(UrlCheck{.error = Error{Error::InvalidUrl{redact_url_for_log(item)}}, .warnings = {}});
    }
  };
  std::size_t cursor = 0;
  const std::vector<std::string> pieces = split_url_list(text);
  for (const std::string& piece : pieces) {
    // Pieces are searched from the end of the previous match so they are located in order. When a
    // piece is not found, no gap is reported for it and the cursor stays put.
    const std::size_t at = text.find(piece, cursor);
    if (at != std::string_view::npos) {
      unusable_between(text.substr(cursor, at - cursor));
      cursor = at + piece.size();
    }
    // The warnings that reading the URL records are the check's, not those of a delivery.
    auto collector = std::make_shared<WarningCollector>();
    UrlCheck check;
    {
      // While the scope lives, warnings recorded during reading go to this piece's collector; the
      // block ends the scope before take so the previous collector is back in place.
      const WarningScope scope(collector);
      auto target = build_target_from_text(piece, custom_schemes);
      if (!target) check.error = std::move(target).error();
    }
    check.warnings = collector->take();
    checks.push_back(std::move(check));
  }
  // Reports trailing text after the last piece. When there are no pieces, nothing beyond the piece
  // checks is added.
  if (!pieces.empty()) unusable_between(text.substr(std::min(cursor, text.size())));
  return checks;
}

}  // namespace corvanta
